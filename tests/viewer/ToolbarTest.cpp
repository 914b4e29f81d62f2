// The toolbar built from the configuration file of a program folder of its own: which buttons stand where, their
// texts, fonts, icons and menus, the compact layouts, and what its commands, keys, timers and message do to a real
// grid, a real main view (without a database) and a recording browser and acquisition side.
#include "RecordingBrowser.h"
#include "AppConfig.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "HistogramDlg.h"
#include "MessageBox.h"
#include "ToolbarAcquisition.h"
#include "ToolbarMenus.h"
#include "WindowMessage.h"

#include "common/AsSoonAs.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

// The mode buttons that CheckedCount() walks. After a mode command one of them is checked, and
// after the eraser none. Reset is not in the list because it is a one-shot action that ends in
// Select.
constexpr int kModeButtons[6] = {kTbSelect, kTbAdjust, kTbZoom, kTbMove, kTbDraw, kTbMeasure};

// The acquisition side as the toolbar sees it, recording what it is asked in one list.
class RecordingAcquisition : public IToolbarAcquisition {
public:
    // The list is borrowed, not owned. It is the same list LoggingBrowser writes to, so one
    // comparison shows both what was called and in which order across the two sides.
    explicit RecordingAcquisition(std::vector<QString>* log) : m_log(log) {}
    void OnCaptureCommand(int id) override { m_log->push_back(QStringLiteral("capture %1").arg(id)); }
    bool Close3DViewers() override
    {
        m_log->push_back(QStringLiteral("close 3D"));
        return true;
    }
    void ReCaptureIntra() override { m_log->push_back(QStringLiteral("recapture")); }
    void CaptureForCarestreamSensor() override { m_log->push_back(QStringLiteral("sensor")); }
    // Answers from m_holds, which a test flips through the fixture's acquisition pointer. With
    // false, timer 3 leaves no entry in the log; with true it logs "sensor".
    bool HoldsAcquisitionObject() const override { return m_holds; }
    void SearchIncomeFolderForPanoCepIntraCamera() override { m_log->push_back(QStringLiteral("import")); }
    int CopyImage(TW_HANDLE dib, TW_IMAGEINFO&) override
    {
        m_log->push_back(QStringLiteral("image %1").arg(TwGlobalSize(dib)));
        return 0;
    }
    bool m_holds = false;
    std::vector<QString>* m_log;
};

// A browser that also notes the resend in the shared list (to see its order against the import).
class LoggingBrowser : public RecordingBrowser {
public:
    bool ResendCurrentPatient() override
    {
        // The entry is written before the base class handles the call, and the base call has to
        // stay because the import test also reads the browser's m_resends. A null list just skips
        // the entry.
        if (m_log)
            m_log->push_back(QStringLiteral("resend"));
        return RecordingBrowser::ResendCurrentPatient();
    }
    std::vector<QString>* m_log = nullptr;
};

// Holds the collaborators of one toolbar. A test writes its settings with Set() and then calls
// Make() or MakeWired(). A setting that shapes the row needs another Make() to show, while a
// change in the view's m_Cfg is picked up by UpdateButtonsForView().
class Toolbar : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // The process id makes the namespace unique, so test processes running side by side do not
        // meet in the same shared memory. TearDown() builds the file name to remove from the same
        // id.
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", QByteArray::number(QCoreApplication::applicationPid()));
        // Message boxes are answered with IDOK and recorded instead of waiting for a user. Boxes()
        // reads the record back.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDOK; });
        tz::ClearRecordedMessageBoxes();
        // Two separate language numberings are in play. This one selects the text pack, where 2
        // gives English texts; the interface language below decides which mode buttons get a font
        // of their own.
        InitLangKind(2);
        CToolbarDlg::SetInterfacePrimaryLanguage(9);  // English: no font of its own
        browser.m_busy = false;
        browser.m_log = &log;
    }
    void TearDown() override
    {
        // The toolbar was given the grid, which lives in the form, and the grid was given the
        // view. Users are destroyed before what they point to, whatever the order of the fields.
        toolbar.reset();
        form.reset();
        view.reset();
        tz::SetMessageBoxRecording(false);
        // The interface language is static and outlives the toolbar, so a value set by one test
        // would otherwise carry over into the next.
        CToolbarDlg::SetInterfacePrimaryLanguage(-1);
        // The name is made of the user id, the namespace set in SetUp() and a fixed ending. Files
        // in /dev/shm stay after the process ends, so without this each run would leave one
        // behind.
        QFile::remove(QStringLiteral("/dev/shm/tz-%1-%2-IPC_TEST_SHARED_MEMORY")
                          .arg(getuid())
                          .arg(QCoreApplication::applicationPid()));
    }

    // Writes to the configuration file of this test's own program folder. Values stay until they
    // are overwritten or deleted, so a loop over cases has to set all the keys its cases differ
    // in.
    void Set(const char* section, const QString& key, const QString& value)
    {
        home.Set(QString::fromLatin1(section), key, value);
    }
    CToolbarDlg* Make()
    {
        // The new toolbar is built completely before the assignment destroys the old one. Control,
        // button and menu pointers taken earlier are dead afterwards and have to be fetched again.
        toolbar = std::make_unique<CToolbarDlg>();
        return toolbar.get();
    }
    // A toolbar wired to a grid of a side form, the recording browser and (withView) a main view without database.
    CToolbarDlg* MakeWired(bool withView)
    {
        form = std::make_unique<CImageViewForm>();
        form->resize(900, 700);
        // A borrowed pointer into the form: it is valid until the form is reset. Tests that use
        // Make() alone leave it null.
        grid = form->Grid();
        grid->SetBrowser(&browser);
        if (withView) {
            view = std::make_unique<CViriVedozaView>();
            view->m_Cfg.m_nFileType = 1;  // no exit backup to report
            // Makes the compact layouts a column. The layout test changes this field to TOP later
            // to get a row from the same toolbar.
            view->m_Cfg.m_strFullScreenToolbarPos = QStringLiteral("LEFT");
            grid->SetView(view.get());
        }
        Make();
        toolbar->SetGrid(grid);
        grid->SetToolbar(toolbar.get());
        auto acq = std::make_unique<RecordingAcquisition>(&log);
        // The raw pointer is kept before ownership moves to the toolbar, so that a test can still
        // change m_holds. It must not be used after SetAcquisition(nullptr) or once the toolbar is
        // gone.
        acquisition = acq.get();
        toolbar->SetAcquisition(std::move(acq));
        return toolbar.get();
    }

    // Left edge of a control when it is not hidden, -1 otherwise.
    int X(int id) const
    {
        // Asks isHidden(), not isVisible(): most of these toolbars are never shown, and a child of
        // a hidden window is not visible even when the layout has enabled it. The -1 also covers
        // an id without a control.
        QWidget* w = toolbar->Control(id);
        return w && !w->isHidden() ? w->x() : -1;
    }
    bool Shown(int id) const { return toolbar->Control(id) && !toolbar->Control(id)->isHidden(); }
    // There is no null check here, so the id has to be one that Button() knows. Labels, separators
    // and progress controls are reached through Control().
    QString Text(int id) const { return toolbar->Button(id)->text(); }
    int CheckedCount() const
    {
        int n = 0;
        for (int id : kModeButtons)
            n += toolbar->Button(id)->isChecked() ? 1 : 0;
        return n;
    }
    std::vector<QString> Boxes() const
    {
        // Keeps the texts alone, in the order the boxes came up. An unexpected extra box therefore
        // fails a comparison just as a wrong text does.
        std::vector<QString> out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out.push_back(c.text);
        return out;
    }
    static QString Save(QWidget* w, const QString& name)
    {
        // The picture is there for a person to look at. No test compares the file, and a failed
        // save is not reported.
        const QString path = QStringLiteral(TZ_BINARY_DIR "/toolbar_%1.png").arg(name);
        w->grab().save(path);
        return path;
    }

    // Declared first and so destroyed last: the folder with the configuration file is still there
    // while the other members go.
    ProgramHome home;
    LoggingBrowser browser;
    std::vector<QString> log;
    RecordingAcquisition* acquisition = nullptr;
    std::unique_ptr<CViriVedozaView> view;
    std::unique_ptr<CImageViewForm> form;
    CImageViewWnd* grid = nullptr;
    std::unique_ptr<CToolbarDlg> toolbar;
};

// Names are found anywhere in the text, and the lowest index wins, so a longer name has to come
// before the shorter one it contains. "KALSEN-C TMJ" holds the names of 1, 2 and 3 and gives 1. "x
// V-LUMA_S_ALL" does not contain "V-LUMA_ALL", so index 6 is passed over and "V-LUMA_S" gives 7.
// Empty or unknown text gives -1.
TEST(ToolbarModel, ModeTextGivesTheFirstMatchingModel)
{
    const struct {
        const char* mode;
        int index;
    } cases[] = {{"FALMERO", 0},   {"KALSEN-C", 1},   {"KALSEN", 2},     {"TMJ", 3},       {"BREVON-C", 4},
                 {"BREVON", 5},    {"V-LUMA_ALL", 6}, {"V-LUMA_S", 7},   {"V-LUMA", 8},    {"ARC-Z_ALL", 9},
                 {"ARC-Z_S", 10},  {"ARC-Z", 11},     {"", -1},          {"OTHER", -1},    {"KALSEN-C TMJ", 1},
                 {"x V-LUMA_S_ALL", 7}};
    for (const auto& c : cases)
        EXPECT_EQ(CToolbarDlg::ModelIndexFor(QString::fromLatin1(c.mode)), c.index) << c.mode;
}

// A capture button is 53 pixels wide and 2 pixels from the next, so slots are 55 apart starting at
// 8: 8, 63, 118, 173, 228, and 283 for a separator after five buttons. The multi-layer button
// needs both its setting and a model with PANO, which is why it stays hidden for the empty mode.
TEST_F(Toolbar, ModelDecidesTheCaptureButtonsAndTheirSlots)
{
    struct Case {
        const char* mode;
        const char* subMode;
        bool ctEnhanced;
        bool panoMulti;
        std::vector<std::pair<int, int>> shown;  // id, x
        std::vector<int> hidden;
        int separator;
    };
    // Two rows break the plain count of visible buttons. ARC-Z_S reserves slot 63 for the hidden
    // CT-Enhanced button, so PANO stands at 118. With no model but both sub-modes, the separator
    // stands at 116, the right edge of the camera button (63 + 53), without the usual gap of 2.
    const Case cases[] = {
        {"KALSEN-C", "", true, true,
         {{kTbCT, 8}, {kTbCTEnhanced, 63}, {kTbPano, 118}, {kTbPanoMulti, 173}, {kTbCeph, 228}},
         {kTbTmj, kTbXzor, kTbCamera, kTbModel, kTbPenwick}, 283},
        {"V-LUMA_ALL", "", false, false, {{kTbCT, 8}}, {kTbPano, kTbCeph, kTbTmj, kTbCTEnhanced}, 63},
        {"", "INTRA_ORAL,CAMERA", false, false, {{kTbXzor, 8}, {kTbCamera, 63}},
         {kTbCT, kTbPano, kTbCeph, kTbTmj, kTbPanoMulti}, 116},
        {"", "", false, true, {}, {kTbCT, kTbPano, kTbCeph, kTbTmj, kTbPanoMulti}, 8},
        // CT-Enhanced keeps its slot on a device that does not show it.
        {"ARC-Z_S", "", true, false, {{kTbCT, 8}, {kTbPano, 118}, {kTbCeph, 173}}, {kTbCTEnhanced, kTbTmj}, 228},
        {"KALSEN", "CAMERA", false, true, {{kTbCT, 8}, {kTbPano, 63}, {kTbPanoMulti, 118}, {kTbCamera, 173}},
         {kTbCeph, kTbTmj, kTbXzor}, 228},
        {"TMJ", "", false, false, {{kTbTmj, 8}}, {kTbCT, kTbPano, kTbCeph}, 63},
        {"BREVON-C", "INTRA_ORAL", false, false, {{kTbPano, 8}, {kTbCeph, 63}, {kTbXzor, 118}}, {kTbCT, kTbTmj}, 173},
        {"BREVON", "", false, false, {{kTbPano, 8}}, {kTbCT, kTbCeph, kTbTmj}, 63},
    };
    // All four settings are written in each round because the file still holds those of the round
    // before. The toolbar is then rebuilt to read them.
    for (const Case& c : cases) {
        Set("LOCAL", QString::fromLatin1(kModeKey), QString::fromLatin1(c.mode));
        Set("LOCAL", QStringLiteral("SUB_MODE(INTRA_ORAL,CAMERA)"), QString::fromLatin1(c.subMode));
        Set("LOCAL", QStringLiteral("CT_ENHANCED"), c.ctEnhanced ? QStringLiteral("1") : QStringLiteral("0"));
        Set("LOCAL", QStringLiteral("PANO_MULTI_LAYER"), c.panoMulti ? QStringLiteral("1") : QStringLiteral("0"));
        Make();
        for (const auto& [id, x] : c.shown) {
            EXPECT_EQ(X(id), x) << c.mode << " button " << id;
            EXPECT_EQ(toolbar->Control(id)->width(), 53) << c.mode << " button " << id;
            EXPECT_EQ(toolbar->Control(id)->geometry().top(), 3);
            EXPECT_EQ(toolbar->Control(id)->height(), 52);
        }
        for (int id : c.hidden)
            EXPECT_FALSE(Shown(id)) << c.mode << " button " << id;
        EXPECT_EQ(X(kTbSep1), c.separator) << c.mode;
        EXPECT_EQ(toolbar->Control(kTbSep1)->width(), 2);
        // The rest of the row follows the separator, 2 pixels apart.
        const int ids[] = {kTbSep2, kTbLayout, kTbCompare, kTbSep3, kTbSelect, kTbAdjust, kTbReset,
                           kTbZoom, kTbMove, kTbDraw, kTbMeasure, kTbHelp};
        // The first separator is 2 wide and followed by a gap of 2, hence plus 4: a separator at
        // 283 puts the next control at 287. With no viewers configured, nothing stands between the
        // two separators.
        int x = c.separator + 4;
        for (int id : ids) {
            EXPECT_EQ(X(id), x) << c.mode << " control " << id;
            // Advances by the real width of the control just checked, so buttons and narrow
            // separators go through the same loop. One misplaced control makes the ones after it
            // easy to compare, as x does not depend on its position.
            x += toolbar->Control(id)->width() + 2;
        }
        EXPECT_FALSE(Shown(kTbExit));
        // The window keeps its size whatever the model shows: fewer capture buttons move the row
        // to the left but do not shrink the toolbar.
        EXPECT_EQ(toolbar->size(), QSize(1068, 60));
    }
}

// The text pack stays at 2 throughout, so the Korean caption here comes from the language setting
// in the file and not from the pack. ARC-Z and FALMERO keep "CT" in either language.
TEST_F(Toolbar, CaptureButtonReadsCaptureForTheTwoAllInOneModels)
{
    const struct {
        const char* mode;
        const char* language;
        QString text;
    } cases[] = {{"V-LUMA_ALL", "USA", QStringLiteral("Capture")},
                 {"V-LUMA_ALL", "KOREA", QStringLiteral("촬영")},
                 {"ARC-Z_ALL", "KOREA", QStringLiteral("촬영")},
                 {"ARC-Z", "USA", QStringLiteral("CT")},
                 {"FALMERO", "KOREA", QStringLiteral("CT")}};
    for (const auto& c : cases) {
        Set("LOCAL", QString::fromLatin1(kModeKey), QString::fromLatin1(c.mode));
        Set("LOCAL", QString::fromLatin1(kLanguageKey), QString::fromLatin1(c.language));
        Make();
        EXPECT_EQ(Text(kTbCT), c.text) << c.mode << " " << c.language;
    }
}

// The Korean capture labels appear with three things together: text pack 0, the language setting
// KOREA and the toolbar language KOR. The later steps take away first the toolbar language and
// then the other two.
TEST_F(Toolbar, KoreanCaptureLabelsOnlyWithTheKoreanToolbarLanguage)
{
    InitLangKind(0);
    Set("LOCAL", QString::fromLatin1(kModeKey), QStringLiteral("KALSEN-C"));
    Set("LOCAL", QStringLiteral("SUB_MODE(INTRA_ORAL,CAMERA)"), QStringLiteral("INTRA_ORAL,CAMERA"));
    Set("LOCAL", QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"));
    Set("DISPLAY", QStringLiteral("ToolbarLanguage(KOR,USA)"), QStringLiteral("KOR"));
    Make();
    EXPECT_EQ(Text(kTbPano), QStringLiteral("파노라마"));
    EXPECT_EQ(Text(kTbCeph), QStringLiteral("세팔로"));
    EXPECT_EQ(Text(kTbXzor), QStringLiteral("엑스레이"));
    EXPECT_EQ(Text(kTbCamera), QStringLiteral("카메라"));
    EXPECT_EQ(Text(kTbSelect), QStringLiteral("선택"));
    Save(toolbar.get(), QStringLiteral("korean"));

    Set("DISPLAY", QStringLiteral("ToolbarLanguage(KOR,USA)"), QStringLiteral("USA"));
    Make();
    // PANO and CEPH are expected as whatever the current pack holds, so the check stays right if
    // the translation changes. The two sub-mode buttons fall back to fixed texts instead.
    EXPECT_EQ(Text(kTbPano), GetMultiString(13, 1));
    EXPECT_EQ(Text(kTbCeph), GetMultiString(13, 2));
    EXPECT_EQ(Text(kTbXzor), QStringLiteral("X-ZOR"));
    EXPECT_EQ(Text(kTbCamera), QStringLiteral("CAMERA"));

    // An English interface keeps the pack's texts whatever the toolbar language says.
    InitLangKind(2);
    // The pack and the language setting change together here, so this step shows that both
    // together outweigh KOR, not which of the two does it.
    Set("LOCAL", QString::fromLatin1(kLanguageKey), QStringLiteral("USA"));
    Set("DISPLAY", QStringLiteral("ToolbarLanguage(KOR,USA)"), QStringLiteral("KOR"));
    Make();
    EXPECT_EQ(Text(kTbPano), QStringLiteral("PANO"));
    EXPECT_EQ(Text(kTbCompare), QStringLiteral("Compare"));
    EXPECT_EQ(Text(kTbExit), QStringLiteral("Exit"));
}

TEST_F(Toolbar, OptionalButtonsTakeTheirFixedTextsAndFonts)
{
    // KALSEN-C with these two options fills the five slots from 8 to 228. That leaves 283 for the
    // first optional button after CEP and 338 for the second.
    Set("LOCAL", QString::fromLatin1(kModeKey), QStringLiteral("KALSEN-C"));
    Set("LOCAL", QStringLiteral("CT_ENHANCED"), QStringLiteral("1"));
    Set("LOCAL", QStringLiteral("PANO_MULTI_LAYER"), QStringLiteral("1"));
    Set("LOCAL", QStringLiteral("MODEL_SCAN"), QStringLiteral("1"));
    Set("LOCAL", QStringLiteral("Penwick"), QStringLiteral("1"));
    Make();
    EXPECT_EQ(Text(kTbCTEnhanced), QStringLiteral("CT\nEnhanced"));
    EXPECT_EQ(Text(kTbPanoMulti), QStringLiteral("PANO Multi-Layer"));
    EXPECT_EQ(Text(kTbModel), QStringLiteral("Model Scan"));
    EXPECT_EQ(Text(kTbPenwick), QStringLiteral("Penwick"));
    // Model Scan and Penwick follow CEP in that order.
    EXPECT_EQ(X(kTbModel), 283);
    EXPECT_EQ(X(kTbPenwick), 338);
    for (int id : {kTbCTEnhanced, kTbPanoMulti, kTbModel, kTbPenwick}) {
        const QFont f = toolbar->Button(id)->font();
        EXPECT_EQ(f.family(), QStringLiteral("Arial")) << id;
        EXPECT_EQ(f.pixelSize(), 12) << id;
        EXPECT_EQ(f.weight(), QFont::Normal) << id;
    }
    // The counterpart to the loop above: an ordinary capture button takes over the toolbar's own
    // font, so the fixed Arial is set on the four optional buttons one by one.
    EXPECT_EQ(toolbar->Button(kTbCT)->font(), toolbar->font());
}

// FALMERO shows one capture button, so the first separator is at 63 and the viewers start at 67. A
// viewer button is 63 wide plus a gap of 2: three of them stand at 67, 132 and 197, and the second
// separator moves to 262.
TEST_F(Toolbar, ViewerButtonsFollowTheConfiguredCount)
{
    Set("LOCAL", QString::fromLatin1(kModeKey), QStringLiteral("FALMERO"));
    Set("3D", QStringLiteral("VIEWER_COUNT"), QStringLiteral("3"));
    Set("3D", QStringLiteral("0)3DVIEWER_TITLE"), QStringLiteral("A"));
    Set("3D", QStringLiteral("1)3DVIEWER_TITLE"), QStringLiteral("B"));
    Set("3D", QStringLiteral("2)3DVIEWER_TITLE"), QStringLiteral("C"));
    Make();
    const int ids[] = {kTbViewer0, kTbViewer1, kTbViewer2};
    const char* titles[] = {"A", "B", "C"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(X(ids[i]), 67 + i * 65) << i;
        EXPECT_EQ(toolbar->Control(ids[i])->width(), 63);
        EXPECT_EQ(Text(ids[i]), QString::fromLatin1(titles[i]));
    }
    EXPECT_FALSE(Shown(kTbViewer3));
    EXPECT_FALSE(Shown(kTbViewer4));
    EXPECT_EQ(X(kTbSep2), 67 + 3 * 65);

    // Count, missing titles and the first five of a longer list.
    const struct {
        // The count is read from the leading digits and kept between 0 and 5: "2 viewers" gives 2,
        // "abc" and an empty value give 0, "-2" gives 0 and "7" gives 5.
        const char* count;
        int shown;
    } counts[] = {{"7", 5}, {"5", 5}, {"-2", 0}, {"", 0}, {"2 viewers", 2}, {"abc", 0}};
    // Takes the title of the second viewer away while its neighbours keep theirs. The caption of
    // that button is then "0" and not empty, and the button is still shown.
    tz::IniFile::DeleteKey(home.ini(), QStringLiteral("3D"), QStringLiteral("1)3DVIEWER_TITLE"));
    for (const auto& c : counts) {
        Set("3D", QStringLiteral("VIEWER_COUNT"), QString::fromLatin1(c.count));
        Make();
        int n = 0;
        for (int id : {kTbViewer0, kTbViewer1, kTbViewer2, kTbViewer3, kTbViewer4})
            n += Shown(id) ? 1 : 0;
        EXPECT_EQ(n, c.shown) << c.count;
        if (c.shown >= 2) {
            EXPECT_EQ(Text(kTbViewer1), QStringLiteral("0")) << "a missing title";
        }
    }
}

// The configuration file gives the viewers when the toolbar is built. A later full re-layout takes
// count and titles from the attached view instead, so the one viewer from the file becomes two.
TEST_F(Toolbar, FullReLayoutTakesTheViewersOfTheView)
{
    Set("3D", QStringLiteral("VIEWER_COUNT"), QStringLiteral("1"));
    MakeWired(true);
    EXPECT_TRUE(Shown(kTbViewer0));
    view->m_Cfg.m_nViewerCount = 2;
    view->m_Cfg.m_strViewerTitle[0] = QStringLiteral("Ceph");
    view->m_Cfg.m_strViewerTitle[1] = QStringLiteral("Implant");
    // The first argument asks for the full row, the second for the compare view and the third for
    // the full-screen view. With 0 first, the other two choose among the compact layouts.
    toolbar->UpdateButtonsForView(1, 0, 0);
    EXPECT_EQ(Text(kTbViewer0), QStringLiteral("Ceph"));
    EXPECT_EQ(Text(kTbViewer1), QStringLiteral("Implant"));
    EXPECT_FALSE(Shown(kTbViewer2));
    view->m_Cfg.m_nViewerCount = 9;  // more than the toolbar has
    toolbar->UpdateButtonsForView(1, 0, 0);
    EXPECT_TRUE(Shown(kTbViewer4));
}

TEST_F(Toolbar, InterfaceLanguageGivesSomeModeButtonsTheirFont)
{
    // The buttons named in withFont get Arial in the given pixel height; the rest of those checked
    // must match the toolbar's font. kTbDraw is in none of the lists, so it guards against a font
    // set on too many buttons.
    const struct {
        int language;
        int height;
        std::vector<int> withFont;
    } cases[] = {{12, 12, {kTbCompare, kTbSelect, kTbAdjust, kTbZoom}},
                 {7, 9, {kTbCompare, kTbMove}},
                 {10, 9, {kTbCompare, kTbSelect}},
                 {42, 11, {kTbSelect, kTbAdjust}},
                 {9, 0, {}},
                 {18, 0, {}}};
    for (const auto& c : cases) {
        // The language has to be set before the toolbar is built, because each case looks at the
        // fonts of a freshly made one.
        CToolbarDlg::SetInterfacePrimaryLanguage(c.language);
        Make();
        for (int id : {kTbCompare, kTbSelect, kTbAdjust, kTbZoom, kTbMove, kTbDraw}) {
            const bool expected = std::find(c.withFont.begin(), c.withFont.end(), id) != c.withFont.end();
            const QFont f = toolbar->Button(id)->font();
            if (expected) {
                EXPECT_EQ(f.family(), QStringLiteral("Arial")) << c.language << " " << id;
                EXPECT_EQ(f.pixelSize(), c.height) << c.language << " " << id;
                EXPECT_EQ(f.weight(), QFont::Medium) << c.language << " " << id;
            } else {
                EXPECT_EQ(f, toolbar->font()) << c.language << " " << id;
            }
        }
    }
}

TEST_F(Toolbar, IconsLogoAndMenus)
{
    // Both pictures are brought to one pixel format first, since images of different formats do
    // not compare equal. The null test matters because two null images are equal: a resource that
    // failed to load would otherwise match an empty icon.
    auto sameImage = [](const QIcon& icon, int resource) {
        const QImage want = QImage(QStringLiteral(":/tz/toolbar/%1.png").arg(resource))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        const QImage got = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        return !want.isNull() && want == got;
    };
    Set("LOCAL", QString::fromLatin1(kModeKey), QStringLiteral("KALSEN-C"));
    // The setting chooses between two sets of icons: the CT button has picture 233 with 1 and 184
    // with 0.
    Set("DISPLAY", QStringLiteral("ImageIcon"), QStringLiteral("1"));
    Make();
    EXPECT_TRUE(sameImage(toolbar->Button(kTbCT)->icon(), 233));
    EXPECT_TRUE(sameImage(toolbar->Button(kTbPano)->icon(), 229));
    EXPECT_TRUE(sameImage(toolbar->Button(kTbCeph)->icon(), 234));
    EXPECT_TRUE(sameImage(toolbar->Button(kTbSelect)->icon(), 171));
    EXPECT_TRUE(toolbar->Button(kTbTmj)->icon().isNull());  // not shown by this model
    Set("DISPLAY", QStringLiteral("ImageIcon"), QStringLiteral("0"));
    Make();
    EXPECT_TRUE(sameImage(toolbar->Button(kTbCT)->icon(), 184));

    const struct {
        const char* value;
        int bitmap;
    } logos[] = {{"0", 157}, {"1", 218}, {"2", 220}, {"3", 239}, {"7", 218}, {"", 218}};
    // The values 0 to 3 each have a logo of their own. An unknown number such as 7 and an empty
    // value both give the same logo as 1.
    for (const auto& l : logos) {
        Set("SETTING", QStringLiteral("NewLogo"), QString::fromLatin1(l.value));
        Make();
        auto* logo = qobject_cast<QLabel*>(toolbar->Control(kTbLogo));
        ASSERT_NE(logo, nullptr);
        const QImage want = QImage(QStringLiteral(":/tz/toolbar/logo_%1.png").arg(l.bitmap))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(logo->pixmap().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), want) << l.value;
    }

    // The drawing and measuring menus in the language of the pack, the layout menu, 16x16 icons.
    auto commands = [](QMenu* m) {
        // Flattens a menu into one list of command ids. The entries of a submenu stand at the
        // submenu's place, the submenu itself adds nothing, and a separator is written as 0, so a
        // moved separator fails the comparison too.
        std::vector<int> ids;
        for (QAction* a : m->actions()) {
            if (a->menu())
                for (QAction* s : a->menu()->actions())
                    ids.push_back(s->data().toInt());
            else
                ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
        }
        return ids;
    };
    EXPECT_EQ(commands(toolbar->DrawMenu()),
              (std::vector<int>{32788, 32785, 32786, 32787, 32789, 32790, 32871, 32872, 0, 32976, 32842, 32815, 0,
                                32804, 32813}));
    EXPECT_EQ(commands(toolbar->MeasureMenu()), (std::vector<int>{32791, 32792, 32835}));
    EXPECT_EQ(commands(toolbar->LayoutMenu()), (std::vector<int>{32796, 32802, 32862, 32797, 32798, 32800, 32987}));
    EXPECT_EQ(toolbar->DrawMenu()->actions().front()->text(), QStringLiteral("Freehand"));
    EXPECT_FALSE(toolbar->DrawMenu()->actions().front()->icon().isNull());
    EXPECT_EQ(QImage(QStringLiteral(":/tz/toolbar/menu_32788.png")).size(), QSize(16, 16));
    EXPECT_EQ(toolbar->CameraMenu(), nullptr);  // no view with a digital camera

    const struct {
        int language;
        int draw;
        int measure;
        QString first;
        QString length;
    } languages[] = {{0, 178, 181, QStringLiteral("자유곡선"), QStringLiteral("길이")},
                     {7, 211, 35036, QStringLiteral("Main levée"), QStringLiteral("Longueur")},
                     {10, 215, 214, QStringLiteral("Freihand"), QStringLiteral("Länge")},
                     {11, 35046, 35045, QStringLiteral("Vẽ tự do"), QStringLiteral("Chiều dài")}};
    // These numbers belong to the text pack, not to the interface language. The menus take their
    // texts when the toolbar is built, so the pack is switched first and a new toolbar made after
    // it.
    for (const auto& l : languages) {
        EXPECT_EQ(CToolbarDlg::DrawMenuResource(l.language), l.draw);
        EXPECT_EQ(CToolbarDlg::MeasureMenuResource(l.language), l.measure);
        InitLangKind(l.language);
        Make();
        EXPECT_EQ(toolbar->DrawMenu()->actions().front()->text(), l.first) << l.language;
        EXPECT_EQ(toolbar->MeasureMenu()->actions().front()->text(), l.length) << l.language;
    }
    // Walks the twelve pack languages 0 to 11, so a language without a menu, or with an entry too
    // few, is found even where its texts are not compared. Index 12 is the first one past the end
    // and gives 0.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(ToolbarMenuItems(CToolbarDlg::DrawMenuResource(i)).size(), 14u) << i;
        EXPECT_EQ(ToolbarMenuItems(CToolbarDlg::MeasureMenuResource(i)).size(), 3u) << i;
    }
    EXPECT_EQ(CToolbarDlg::DrawMenuResource(12), 0);
}

TEST_F(Toolbar, CameraMenuWithADigitalCamera)
{
    Set("LOCAL", QStringLiteral("SUB_MODE(INTRA_ORAL,CAMERA)"), QStringLiteral("CAMERA"));
    MakeWired(true);
    EXPECT_EQ(toolbar->CameraMenu(), nullptr);
    // Without a menu the click itself is the command and goes straight to the acquisition side.
    toolbar->Button(kTbCamera)->click();
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("capture 1061")}));

    view->m_Cfg.m_bDigitalCamera = 1;
    // Setting the camera flag alone changes nothing: the menu comes with the re-layout. The
    // entries then send separate commands for the intra-oral and the digital camera.
    toolbar->UpdateButtonsForView(1, 0, 0);
    QMenu* menu = toolbar->CameraMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->data().toInt(), kCmdIntraCamera);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Digital Camera"));
    menu->actions()[1]->trigger();
    EXPECT_EQ(log.back(), QStringLiteral("capture 32954"));
}

TEST_F(Toolbar, CompactLayoutsAndBackToTheRow)
{
    Set("LOCAL", QString::fromLatin1(kModeKey), QStringLiteral("KALSEN-C"));
    MakeWired(true);
    // Kept from the first layout, so the end of the test can show that a trip through the compact
    // layouts brings the row back to the pixel.
    const QRect selectInRow = toolbar->Control(kTbSelect)->geometry();
    const QRect helpInRow = toolbar->Control(kTbHelp)->geometry();

    // Full-screen view, toolbar on the left: a column Select .. Measure, Exit.
    toolbar->resize(60, 600);
    // Buttons stand 53 pixels high with a gap of 2, so step 55: Select is at 3 and Exit, the
    // eighth, at 3 + 7 * 55 = 388.
    toolbar->UpdateButtonsForView(0, 0, 1);
    EXPECT_TRUE(toolbar->IsCompact());
    const int column[] = {kTbSelect, kTbAdjust, kTbReset, kTbZoom, kTbMove, kTbDraw, kTbMeasure, kTbExit};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(toolbar->Control(column[i])->geometry(), QRect(8, 3 + i * 55, 53, 53)) << column[i];
    for (int id : {kTbLayout, kTbCompare, kTbHelp, kTbCT, kTbPano, kTbCeph, kTbSep1, kTbSep2, kTbSep3, kTbLogo,
                   kTbViewer0, kTbProgress, kTbProgressText})
        EXPECT_FALSE(Shown(id)) << id;
    for (int id : column)
        EXPECT_TRUE(Shown(id)) << id;
    toolbar->show();
    Save(toolbar.get(), QStringLiteral("compact_column"));
    QImage shot = toolbar->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(30, shot.height() - 1)), QColor(224, 224, 224));  // no bottom lines
    toolbar->hide();

    // Compare view: the layout button heads the column and Exit ends it.
    toolbar->UpdateButtonsForView(0, 1, 0);
    // The layout button takes the first place and moves the others one step down, so Exit ends at
    // 3 + 8 * 55 = 443. Here the top left corner is compared and not the size.
    const int compare[] = {kTbLayout, kTbSelect, kTbAdjust, kTbReset, kTbZoom, kTbMove, kTbDraw, kTbMeasure, kTbExit};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(toolbar->Control(compare[i])->geometry().topLeft(), QPoint(8, 3 + i * 55)) << compare[i];

    // Neither: no layout button, no Exit.
    toolbar->UpdateButtonsForView(0, 0, 0);
    EXPECT_FALSE(Shown(kTbLayout));
    EXPECT_FALSE(Shown(kTbExit));

    // Toolbar on top: a row, each button the previous one moved 53 pixels.
    view->m_Cfg.m_strFullScreenToolbarPos = QStringLiteral("TOP");
    // The position is read from the view at each re-layout, so the toolbar need not be rebuilt.
    // Unlike the column, the row has no gap between buttons: Exit ends up at 8 + 7 * 53 = 379, and
    // the height is 52, not 53.
    toolbar->UpdateButtonsForView(0, 0, 1);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(toolbar->Control(column[i])->geometry(), QRect(8 + i * 53, 3, 53, 52)) << column[i];

    // Back to the full row, the size of the start.
    toolbar->UpdateButtonsForView(1, 0, 0);
    // The test had made the window 60 by 600 for the column, so the full layout has to restore the
    // size as well as the buttons.
    EXPECT_FALSE(toolbar->IsCompact());
    EXPECT_EQ(toolbar->size(), QSize(1068, 60));
    EXPECT_EQ(toolbar->Control(kTbSelect)->geometry(), selectInRow);
    EXPECT_EQ(toolbar->Control(kTbHelp)->geometry(), helpInRow);
    for (int id : {kTbCT, kTbPano, kTbCeph, kTbSep1, kTbSep2, kTbSep3, kTbLayout, kTbCompare, kTbHelp, kTbLogo})
        EXPECT_TRUE(Shown(id)) << id;
    EXPECT_FALSE(Shown(kTbExit));
    toolbar->show();
    shot = toolbar->grab().toImage();
    Save(toolbar.get(), QStringLiteral("full"));
    // The full row has two lines along its bottom edge, white below and grey above. The sample at
    // x = 3 still shows the background, so the lines do not begin at the left edge.
    EXPECT_EQ(QColor(shot.pixel(30, shot.height() - 1)), QColor(Qt::white));
    EXPECT_EQ(QColor(shot.pixel(30, shot.height() - 2)), QColor(172, 168, 153));
    EXPECT_EQ(QColor(shot.pixel(3, shot.height() - 1)), QColor(224, 224, 224));
}

TEST_F(Toolbar, CompactWithoutAViewStandsInAColumn)
{
    // No grid is attached and so there is no view to give a position. The column is the fallback:
    // the second button stands at 3 + 55 = 58.
    Make();
    toolbar->UpdateButtonsForView(0, 0, 1);
    EXPECT_EQ(toolbar->Control(kTbAdjust)->geometry(), QRect(8, 58, 53, 53));
}

TEST_F(Toolbar, LogoAndProgressFollowTheWidth)
{
    Make();  // no model: Help ends at 568
    toolbar->show();  // a hidden window gets its size events only when shown
    const QRect help = toolbar->Control(kTbHelp)->geometry();
    // The numbers below rest on this edge: the progress controls begin 10 pixels after it, at 578,
    // and a width of 500 is narrower than it. An ASSERT stops here so that a changed row is not
    // reported as many wrong positions.
    ASSERT_EQ(help.left() + help.width(), 568);
    QWidget* logo = toolbar->Control(kTbLogo);
    const QSize logoSize = logo->size();
    // The logo is placed 10 pixels from the right edge. Below a width of 800 it is pushed 800
    // further and so lies outside the window: at 700 it counts as shown but cannot be seen, while
    // at 500, where the buttons themselves no longer fit, it is hidden as well.
    const struct {
        int width;
        int logoX;
        bool logoShown;
    } cases[] = {{1068, 1068 - 10 - logoSize.width(), true},
                 {1300, 1300 - 10 - logoSize.width(), true},
                 {700, 700 - 10 - logoSize.width() + 800, true},
                 {500, 500 - 10 - logoSize.width() + 800, false}};
    for (const auto& c : cases) {
        toolbar->resize(c.width, 60);
        EXPECT_EQ(logo->x(), c.logoX) << c.width;
        EXPECT_EQ(logo->size(), logoSize);
        EXPECT_EQ(!logo->isHidden(), c.logoShown) << c.width;
        if (c.width < 800) {
            EXPECT_GE(logo->x(), c.width) << "out of view";
        }
    }
    toolbar->resize(1068, 60);
    QWidget* caption = toolbar->Control(kTbProgressText);
    QWidget* bar = toolbar->Control(kTbProgress);
    // Caption and bar share the space from 10 pixels after Help to 10 pixels before the logo, one
    // above the other: 3 to 29 and 29 to 55. They are laid out even while hidden, so
    // ShowProgress() has nothing to position.
    EXPECT_EQ(caption->geometry(), QRect(578, 3, logo->x() - 10 - 578, 26));
    EXPECT_EQ(bar->geometry(), QRect(578, 29, logo->x() - 10 - 578, 26));
    EXPECT_TRUE(caption->isHidden());
    EXPECT_TRUE(bar->isHidden());
    toolbar->ShowProgress(true);
    EXPECT_FALSE(caption->isHidden());
    EXPECT_FALSE(bar->isHidden());
    toolbar->ShowProgress(false);
    EXPECT_TRUE(caption->isHidden());
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(Toolbar, ModeCommandsLeaveOneButtonPressed)
{
    MakeWired(false);
    EXPECT_EQ(toolbar->PressedModeButton(), kTbSelect);  // after initialisation
    EXPECT_TRUE(toolbar->Button(kTbSelect)->isChecked());
    // Each row gives a command and what it leaves behind; -1 marks a value that is not compared.
    // The rows run on one toolbar without a reset, so each also checks the change from the state
    // of the row before.
    const struct {
        int command;
        int pressed;
        int tool;       // -1: not looked at
        int mouseMode;  // -1: not looked at
    } cases[] = {{kTbZoom, kTbZoom, -1, kMouseZoom},        {kTbMove, kTbMove, -1, kMousePan},
                 {kCmdArrow, kTbDraw, kToolArrow, kMouseDraw}, {kCmdRectangle, kTbDraw, kToolRect, kMouseDraw},
                 {kCmdCircle, kTbDraw, kToolEllipse, -1},    {kCmdFreehand, kTbDraw, kToolFreehand, -1},
                 {kCmdPolygon, kTbDraw, kToolPolygon, -1},   {kCmdText, kTbDraw, kToolText, -1},
                 {kCmdImplantAdd, kTbDraw, kToolImplant, -1}, {kCmdImplantList, kTbDraw, -1, -1},
                 {kCmdLength, kTbMeasure, kToolLength, -1},  {kCmdAngle, kTbMeasure, kToolAngle, -1},
                 {kCmdCalibration, kTbMeasure, kToolCalibration, -1},
                 {kTbAdjust, kTbAdjust, -1, kMouseWindowLevel}, {kTbSelect, kTbSelect, kToolSelect, kMouseDraw},
                 {kCmdZoom, kTbZoom, -1, kMouseZoom},        {kCmdSelect, kTbSelect, kToolSelect, -1},
                 {kCmdEraser, 0, kToolSelect, kMouseDraw}};
    for (const auto& c : cases) {
        EXPECT_TRUE(toolbar->OnCommand(c.command)) << c.command;
        EXPECT_EQ(toolbar->PressedModeButton(), c.pressed) << c.command;
        // At most one button may be pressed after a command. The eraser is the exception in the
        // table: it releases all of them, so PressedModeButton() gives 0 and the count is 0.
        EXPECT_EQ(CheckedCount(), c.pressed ? 1 : 0) << c.command;
        if (c.pressed) {
            EXPECT_TRUE(toolbar->Button(c.pressed)->isChecked()) << c.command;
        }
        if (c.tool >= 0) {
            EXPECT_EQ(grid->m_nDrawTool, c.tool) << c.command;
        }
        if (c.mouseMode >= 0) {
            EXPECT_EQ(grid->m_nMouseMode, c.mouseMode) << c.command;
        }
    }
    // An id the toolbar does not know returns false, which tells it apart from a known command
    // that merely had nothing to do and still returns true.
    EXPECT_FALSE(toolbar->OnCommand(12345));
    EXPECT_EQ(toolbar->Histogram(), nullptr);  // [HISTOGRAM] ShowWindow 0

    // A click on a pressed button keeps it pressed; the menu items reach the same handlers.
    toolbar->OnCommand(kTbSelect);
    toolbar->Button(kTbSelect)->click();
    EXPECT_TRUE(toolbar->Button(kTbSelect)->isChecked());
    // Finds the entry by its command id and not by text or position, so the step does not depend
    // on the language or the order of the menu.
    for (QAction* a : toolbar->MeasureMenu()->actions())
        if (a->data().toInt() == kCmdAngle)
            a->trigger();
    EXPECT_EQ(grid->m_nDrawTool, kToolAngle);
    EXPECT_EQ(toolbar->PressedModeButton(), kTbMeasure);
}

TEST_F(Toolbar, ResetSendsEveryPaneBackThenSelects)
{
    MakeWired(false);
    grid->m_nViewMode = kModeAll;
    // Two panes side by side, of which the first gets a picture and is made active below, since
    // the reset acts through the active pane.
    grid->SetLayout(2, 1, 0, 0);
    QImage picture(40, 30, QImage::Format_Grayscale8);
    picture.fill(90);
    const QString path = home.filePath(QStringLiteral("reset.bmp"));
    ASSERT_TRUE(picture.save(path));
    CMedImage image;
    ASSERT_TRUE(image.LoadImageFile(path, QString()));
    image.m_strFilePath = path;
    grid->Pane(0)->SetImage(&image, true, false);
    grid->Pane(0)->m_bActive = true;
    // Leaves another mode pressed first. Otherwise Select would already be down and the check
    // after the reset would prove nothing.
    toolbar->OnCommand(kTbZoom);
    grid->m_bGrid = true;
    grid->m_bInverted = true;
    grid->Pane(0)->m_bGrid = true;
    EXPECT_TRUE(toolbar->OnCommand(kTbReset));
    EXPECT_FALSE(grid->m_bGrid);  // the reset mouse mode ran on the active pane
    EXPECT_FALSE(grid->m_bInverted);
    EXPECT_FALSE(grid->Pane(0)->m_bGrid);
    EXPECT_EQ(toolbar->PressedModeButton(), kTbSelect);
    EXPECT_EQ(grid->m_nDrawTool, kToolSelect);
    EXPECT_EQ(CheckedCount(), 1);
    // The picture is a local variable while the grid lives until TearDown(), so the pane has to
    // let go of it before the test returns.
    grid->Pane(0)->SetImage(nullptr, true, false);
}

TEST_F(Toolbar, LayoutCommands)
{
    MakeWired(false);
    // Take columns and rows from the table and not from the command names: kCmdLayout1x2 gives two
    // columns and one row, while kCmdLayout5x3 gives five columns and three rows.
    const struct {
        int command;
        int cols;
        int rows;
    } cases[] = {{kCmdLayout1x2, 2, 1}, {kCmdLayout2x1, 1, 2}, {kCmdLayout2x2, 2, 2},
                 {kCmdLayout3x3, 3, 3}, {kCmdLayout4x4, 4, 4}, {kCmdLayout5x3, 5, 3}};
    for (const auto& c : cases) {
        // Starts from values other than 0, so the zeros checked after the command must come from
        // the layout change.
        grid->m_nLoadedFrom = 3;
        grid->m_nLoadedTo = 9;
        EXPECT_TRUE(toolbar->OnCommand(c.command));
        EXPECT_EQ(grid->Columns(), c.cols) << c.command;
        EXPECT_EQ(grid->Rows(), c.rows) << c.command;
        EXPECT_EQ(grid->PaneCount(), c.cols * c.rows);
        EXPECT_EQ(grid->m_nLoadedFrom, 0);
        EXPECT_EQ(grid->m_nLoadedTo, 0);
    }
    toolbar->OnCommand(kCmdLayout3x3);
    toolbar->OnCommand(kCmdLayout1x1);
    EXPECT_EQ(grid->Columns(), 1);
    // Going from 3x3 to a single pane records 1x1 and not 3x3 as the previous layout. The next
    // change, to 2x2, records the layout it left, which is again 1x1.
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(1, 1));
    toolbar->OnCommand(kCmdLayout2x2);
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(1, 1));  // the layout before
}

TEST_F(Toolbar, CompareRefusesWhileBusyOrConverting)
{
    MakeWired(true);
    grid->m_nViewMode = kModeAll;
    struct Case {
        std::atomic<int>* flag;
        std::vector<QString> boxes;
    };
    // Pointers to the flags of the view's session, raised one at a time. Both reconstruction flags
    // give the same text, so the box does not tell the user which reconstruction is running.
    const Case cases[] = {{&view->Session().m_bCTImportBusy, {GetMultiString(20, 5)}},
                          {&view->Session().m_bCTReconBusy, {GetMultiString(20, 6)}},
                          {&view->Session().m_bPanoReconBusy, {GetMultiString(20, 6)}},
                          {&view->Session().m_bImageImportBusy, {GetMultiString(20, 7)}}};
    for (const Case& c : cases) {
        tz::ClearRecordedMessageBoxes();
        *c.flag = 1;
        // A refused command still returns true, since it was recognised. The refusal shows in the
        // box and in the view mode, which stays as it was.
        EXPECT_TRUE(toolbar->OnCommand(kTbCompare));
        EXPECT_EQ(Boxes(), c.boxes);
        EXPECT_EQ(grid->m_nViewMode, kModeAll);
        *c.flag = 0;
    }
    // Guards the comparisons above: if the pack had no such text, an empty box would equal an
    // empty expectation and the test would pass without checking anything.
    EXPECT_FALSE(GetMultiString(20, 5).isEmpty());

    tz::ClearRecordedMessageBoxes();
    // A running conversion is asked of the browser, not of the session, and gives two boxes: first
    // a fixed Korean text, whatever the language of the pack, then the image import text.
    browser.m_converting = true;
    toolbar->OnCompare();
    EXPECT_EQ(Boxes(), (std::vector<QString>{QStringLiteral("캡처된 영상을 변환하고 있습니다.\n작업종료후 다시 시도하십시오."),
                                             GetMultiString(20, 7)}));
    // The first busy flag wins over the conversion.
    tz::ClearRecordedMessageBoxes();
    // The browser is still converting at this point. A single box shows that the check stops at
    // the busy flag and does not go on to the conversion.
    view->Session().m_bCTImportBusy = 1;
    toolbar->OnCompare();
    EXPECT_EQ(Boxes(), (std::vector<QString>{GetMultiString(20, 5)}));
}

TEST_F(Toolbar, CaptureChecksNeedAnIdleViewAndAnImageStore)
{
    MakeWired(true);
    // No image store configured: the link button stops at the check.
    EXPECT_TRUE(toolbar->OnCommand(kTbViewer0));
    EXPECT_EQ(Boxes(), (std::vector<QString>{GetMultiString(20, 87)}));
    EXPECT_FALSE(toolbar->CanStartCapture());

    // With a store configured, the busy flags are the remaining reason to refuse. The last step
    // succeeds with this same value.
    view->m_Cfg.m_strNfsPath = QStringLiteral("D:\\Images");
    struct Case {
        std::atomic<int>* flag;
        QString text;
    } cases[] = {{&view->Session().m_bCTImportBusy, GetMultiString(20, 5)},
                 {&view->Session().m_bCTReconBusy, GetMultiString(20, 6)},
                 {&view->Session().m_bPanoReconBusy, GetMultiString(20, 6)},
                 {&view->Session().m_bImageImportBusy, GetMultiString(20, 7)}};
    for (const Case& c : cases) {
        // Cleared in each round, since Boxes() returns what has been recorded since the last
        // clearing, including the two refusals for the lack of a store.
        tz::ClearRecordedMessageBoxes();
        *c.flag = 1;
        EXPECT_FALSE(toolbar->CanStartCapture());
        EXPECT_EQ(Boxes(), (std::vector<QString>{c.text}));
        *c.flag = 0;
    }
    // The channel's import-busy flag is not the toolbar's business; nor is a current patient.
    tz::ClearRecordedMessageBoxes();
    view->Session().m_bImportBusy = 1;
    EXPECT_TRUE(toolbar->CanStartCapture());
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Toolbar, CaptureCommandsGoToTheAcquisitionWork)
{
    MakeWired(false);
    // The ids are sent in this order and expected back in it. The whole log is compared, so a
    // command sent twice, dropped or passed on under another id fails.
    const std::vector<int> ids = {kTbCT,   kTbCTEnhanced, kTbPano,         kTbPanoMulti,      kTbCeph, kTbModel,
                                  kTbPenwick, kTbCamera,  kTbTmj, kCmdIntraCamera, kCmdDigitalCamera, kTbXzor};
    for (int id : ids)
        EXPECT_TRUE(toolbar->OnCommand(id)) << id;
    EXPECT_TRUE(toolbar->Close3DViewers());
    std::vector<QString> want;
    for (int id : ids)
        want.push_back(QStringLiteral("capture %1").arg(id));
    want.push_back(QStringLiteral("close 3D"));
    EXPECT_EQ(log, want);
}

TEST_F(Toolbar, ExitLeavesTheFullScreenOrTheCompareView)
{
    MakeWired(true);
    grid->m_nViewMode = kModeAll;
    grid->m_bSingleView = true;
    // Any tab other than 0 would do. It makes visible whether leaving the view also switches the
    // browser: a plain full screen leaves tab 4 alone.
    browser.m_tab = 4;
    toolbar->OnCommand(kTbExit);
    EXPECT_FALSE(grid->m_bSingleView);
    EXPECT_EQ(browser.m_tab, 4);

    // When the view was opened directly in full screen, leaving it also takes the browser back to
    // tab 0.
    view->m_bDirectFullScreen = 1;
    grid->m_bSingleView = true;
    toolbar->OnExit();
    EXPECT_FALSE(grid->m_bSingleView);
    EXPECT_EQ(browser.m_tab, 0);

    // In the compare view the single-view flag is not the one that changes.
    grid->m_nViewMode = kModeCompare;
    grid->m_bSingleView = true;
    browser.m_tab = 4;
    toolbar->OnExit();
    EXPECT_TRUE(grid->m_bSingleView);
    EXPECT_EQ(browser.m_tab, 0);
}

TEST_F(Toolbar, AdjustShowsTheHistogramOnlyWhenConfigured)
{
    // The setting is read again on each OnAdjust(), which is why the test can switch it off and on
    // below without building a new toolbar.
    Set("HISTOGRAM", QStringLiteral("ShowWindow"), QStringLiteral("1"));
    MakeWired(false);
    toolbar->OnAdjust();
    EXPECT_TRUE(toolbar->HistogramFlag());
    HistogramDlg* h = toolbar->Histogram();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->isVisible());
    EXPECT_EQ(h->Grid(), grid);
    // Without a parent the histogram is a window of its own and is not clipped to the narrow
    // toolbar.
    EXPECT_EQ(h->parentWidget(), nullptr);
    EXPECT_EQ(grid->m_nMouseMode, kMouseWindowLevel);
    h->hide();
    Set("HISTOGRAM", QStringLiteral("ShowWindow"), QStringLiteral("0"));
    toolbar->OnAdjust();
    EXPECT_FALSE(toolbar->HistogramFlag());
    EXPECT_FALSE(h->isVisible());
    Set("HISTOGRAM", QStringLiteral("ShowWindow"), QStringLiteral("1"));
    toolbar->OnAdjust();
    // Turning the setting off hides the window but keeps the object, so the pointer taken earlier
    // is still good and the same window comes back.
    EXPECT_EQ(toolbar->Histogram(), h);  // made once
    EXPECT_TRUE(h->isVisible());
}

TEST_F(Toolbar, CaptureCommandsGoToTheAcquisitionSide)
{
    MakeWired(false);
    const int ids[] = {kTbCT,     kTbPano,    kTbCeph,         kTbTmj,         kTbXzor,          kTbCamera,
                       kTbPanoMulti, kTbModel, kTbCTEnhanced, kTbPenwick, kCmdIntraCamera, kCmdDigitalCamera};
    for (int id : ids)
        EXPECT_TRUE(toolbar->OnCommand(id)) << id;
    // Checked with ASSERT because front() and back() on an empty list are undefined.
    ASSERT_EQ(log.size(), 12u);
    EXPECT_EQ(log.front(), QStringLiteral("capture 1045"));
    EXPECT_EQ(log.back(), QStringLiteral("capture 32954"));

    // Without the acquisition side they do nothing.
    toolbar->SetAcquisition(nullptr);
    log.clear();
    // The command still counts as handled when there is no one to pass it to, so callers cannot
    // tell from the result whether a capture began.
    EXPECT_TRUE(toolbar->OnCommand(kTbCT));
    EXPECT_TRUE(log.empty());
}

TEST_F(Toolbar, KeysAreSwallowedOrPassedOn)
{
    MakeWired(false);
    std::vector<std::pair<WPARAM, LPARAM>> singleView;
    grid->m_onWindowProc = [&](UINT m, WPARAM w, LPARAM l) {
        if (m == WM_PANE_SINGLE_VIEW)
            singleView.push_back({w, l});
    };
    toolbar->show();
    // Runs once on the toolbar and once on a button, because a button with the focus gets the key
    // first and Qt would take Space there as a click.
    for (QWidget* target : {static_cast<QWidget*>(toolbar.get()), static_cast<QWidget*>(toolbar->Button(kTbZoom))}) {
        grid->SetLayout(2, 1, 0, 0);
        grid->Pane(1)->m_bActive = true;
        log.clear();
        singleView.clear();
        // The mode is noted before the keys and compared afterwards. Had Space reached the Zoom
        // button, the pressed button would have changed.
        const int before = toolbar->PressedModeButton();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Space})
            QTest::keyClick(target, Qt::Key(key));
        // Escape closes a dialog by default in Qt, so a toolbar still on screen shows that the key
        // was swallowed.
        EXPECT_TRUE(toolbar->isVisible());
        EXPECT_EQ(toolbar->PressedModeButton(), before);  // Space pressed nothing
        EXPECT_TRUE(log.empty());
        QTest::keyClick(target, Qt::Key_F11);
        // Comparing the whole list shows that F11 sends one single-view message and not several,
        // and that it arrives whether the toolbar or the button had the focus.
        EXPECT_EQ(singleView, (std::vector<std::pair<WPARAM, LPARAM>>{{WPARAM(kPaneGrid), 1}}));
        EXPECT_TRUE(log.empty());
    }
    toolbar->hide();
}

TEST_F(Toolbar, TimersFireOnceAndTheThirdNeedsTheAcquisitionObject)
{
    MakeWired(false);
    // Timer 1 asks for the new capture and timer 2 for the sensor. The delays of 5 and 40 ms put
    // them in that order in the log. Timer 3 also stands for the sensor but stays silent while
    // m_holds is false.
    toolbar->SetTimer(1, 5);
    toolbar->SetTimer(2, 40);
    toolbar->SetTimer(3, 5);
    // The long limit is for a slow machine; the wait ends as soon as two entries are there. Its
    // result is not looked at, because a timer that did not fire fails the log comparison below.
    QTest::qWaitFor([&] { return log.size() >= 2; }, 20000);
    testwait::RunTimersDueWithin(200);  // and none fires again
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("recapture"), QStringLiteral("sensor")}));

    log.clear();
    acquisition->m_holds = true;
    // Setting a timer that is still pending replaces it, as one id stands for one timer. Two
    // entries in the log would mean that both had run.
    toolbar->SetTimer(3, 5);
    toolbar->SetTimer(3, 5);  // set again: still one
    QTest::qWaitFor([&] { return !log.empty(); }, 20000);
    testwait::RunTimersDueWithin(150);  // and no second time
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("sensor")}));
}

TEST_F(Toolbar, ImportMessageImportsThenResendsThePatient)
{
    MakeWired(false);
    // The message is handled before the call returns, so the log can be read at once. The import
    // has to come first, so that the resent patient includes the new pictures.
    tz::SendMessage(toolbar.get(), WM_TOOLBAR_IMPORT_CAPTURES);
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("import"), QStringLiteral("resend")}));
    EXPECT_EQ(browser.m_resends, 1);
    EXPECT_EQ(WM_TOOLBAR_IMPORT_CAPTURES, 1227u);

    toolbar->SetAcquisition(nullptr);
    log.clear();
    tz::SendMessage(toolbar.get(), WM_TOOLBAR_IMPORT_CAPTURES);
    // Without an acquisition side the import is skipped, but the patient is still resent.
    EXPECT_EQ(log, (std::vector<QString>{QStringLiteral("resend")}));
    // A message the toolbar does not handle must not resend: the count stays at 2, one for each of
    // the two import messages.
    tz::SendMessage(toolbar.get(), WM_USER + 1);
    EXPECT_EQ(browser.m_resends, 2);
}

TEST_F(Toolbar, RemoteSupportRunsAsAJob)
{
    MakeWired(true);
    toolbar->OnCommand(kTbHelp);
    const tz::JobHandle job = toolbar->RemoteSupportJob();
    // Stops the test if the command started no job, since waiting on an invalid handle would say
    // nothing. The wait is limited to 30 seconds, so a job that hangs fails the test and does not
    // block the run.
    ASSERT_TRUE(job.IsValid());
    EXPECT_TRUE(job.Wait(30000));
    EXPECT_EQ(job.Name(), QStringLiteral("remote support"));
}

} // namespace
