// Dynamic-TMJ series and their players: the two frame series of a record read from the store (frames made with
// img2dcm, the project file written here), the progress caption on the toolbar, the buttons' steps and wrap-around,
// the alternation of two players, the sliders, and the faults of a load. The players' ticks are called directly so
// the frame sequence is exact; one test lets the real timers run.
#include "RecordingBrowser.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "MessageBox.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct Cine : ::testing::Test {
    void SetUp() override
    {
        TestApp();
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
        ASSERT_TRUE(home.isValid() && store.isValid());
        QDir().mkpath(store.filePath(QStringLiteral("P1")));
        grid = std::make_unique<CImageViewWnd>();
        grid->SetBrowser(&browser);
        grid->resize(1000, 700);
        grid->LayoutDynamicPair();
        CONFIG_INFO* cfg = grid->Config();
        ASSERT_NE(cfg, nullptr);
        cfg->m_strAppPath = home.path();
        cfg->m_strImagePath = store.path();
        cfg->m_nTmjDisplay = 77;
        // One DICOM picture made by img2dcm; every frame file is a copy of it.
        const QString bmp = store.filePath(QStringLiteral("src.bmp"));
        QImage q(64, 48, QImage::Format_RGB32);
        q.fill(qRgb(120, 120, 120));
        ASSERT_TRUE(q.save(bmp));
        source = store.filePath(QStringLiteral("src.dcm"));
        const ToolResult r = RunTool(QStringLiteral("img2dcm"), {QStringLiteral("-i"), QStringLiteral("BMP"), bmp, source});
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
    }
    void TearDown() override
    {
        grid.reset();
        tz::SetMessageBoxRecording(false);
    }

    void Copy(const QString& rel) const
    {
        const QString to = store.filePath(rel);
        QFile::remove(to);
        ASSERT_TRUE(QFile::copy(source, to)) << rel.toStdString();
    }
    // A dynamic-TMJ record in folder P1 with its first file, project file and frames (countA, countB frames; a
    // negative count writes no key).
    IMAGE_TABLE Series(const QString& uid, const QString& name, int countA, int countB, bool writeProject = true)
    {
        Copy(QStringLiteral("P1/%1_0000.dcm").arg(name));
        if (writeProject) {
            QFile ini(store.filePath(QStringLiteral("P1/%1.ini").arg(name)));
            EXPECT_TRUE(ini.open(QIODevice::WriteOnly));
            QByteArray text = "[2D setting]\r\n";
            if (countA >= 0)
                text += "ProjCountA=" + QByteArray::number(countA) + "\r\n";
            if (countB >= 0)
                text += "ProjCountB=" + QByteArray::number(countB) + "\r\n";
            ini.write(text);
        }
        for (int i = 0; i < countA; ++i)
            Copy(QStringLiteral("P1/%1_%2A.dcm").arg(name).arg(i, 4, 10, QLatin1Char('0')));
        for (int i = 0; i < countB; ++i)
            Copy(QStringLiteral("P1/%1_%2B.dcm").arg(name).arg(i, 4, 10, QLatin1Char('0')));
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = uid;
        r.PATIENT_ID = QStringLiteral("P1");
        r.TYPE_CODE = QStringLiteral("09");
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.FILE_NAME = name + QStringLiteral("_0000.dcm");
        r.FILE_PATH = QStringLiteral("P1\\");
        r.STORAGE_NUM = QStringLiteral("0");
        r.PROJECTINI = name;
        return r;
    }
    // As the loader leaves it: the record in the load list and, when it loads, its image filed.
    bool Add(const IMAGE_TABLE& r)
    {
        grid->AddLoadRecord(r);
        return grid->LoadImageRecord(r, false);
    }
    // Seven frames in A, six in B (six makes a fast step equal to the count minus one).
    void LoadStandard()
    {
        ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 7, 6)));
        grid->LoadDynamicTmjSeries(0);
        ASSERT_EQ(grid->m_FirstFrames.size(), 7u);
        ASSERT_EQ(grid->m_SecondFrames.size(), 6u);
    }
    MedImageArray& Frames(int s) { return s == 0 ? grid->m_FirstFrames : grid->m_SecondFrames; }
    int Frame(int s) const { return s == 0 ? grid->m_nFirstFrame : grid->m_nSecondFrame; }
    QSlider* Slider(int s) const { return grid->m_DynSliders[size_t(s)]; }
    // The frame a user puts in place by moving the slider.
    void MoveSlider(int s, int position)
    {
        Slider(s)->setValue(position);
        grid->OnHScroll(s);
    }
    int ButtonId(int s, int button) const
    {
        return (s == 0 ? kCmdCineFirstFastBack : kCmdCineSecondFastBack) + button;
    }
    // Frame, pane and slider agree on frame f.
    void ExpectShown(int s, int f)
    {
        EXPECT_EQ(Frame(s), f);
        ASSERT_GE(f, 0);
        ASSERT_LT(f, int(Frames(s).size()));
        EXPECT_EQ(grid->DynPane(s)->Image(), Frames(s)[size_t(f)]);
        EXPECT_EQ(Slider(s)->value(), f);
    }

    ProgramHome home;
    QTemporaryDir store;
    QString source;
    RecordingBrowser browser;
    std::unique_ptr<CImageViewWnd> grid;
};

enum Button { kFastBack, kBack, kStop, kPause, kPlay, kFastPlay };

} // namespace

TEST_F(Cine, LoadBindsFrameZeroOfEachSeriesAndEnablesTheControls)
{
    LoadStandard();
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        ExpectShown(s, 0);
        EXPECT_EQ(Slider(s)->minimum(), 0);
        EXPECT_EQ(Slider(s)->maximum(), int(Frames(s).size()) - 1);
        EXPECT_EQ(Slider(s)->tickInterval(), 1);
        EXPECT_TRUE(Slider(s)->isEnabled());
        EXPECT_TRUE(grid->DynPane(s)->isEnabled());
        for (int b = 0; b < 6; ++b)
            EXPECT_TRUE(grid->m_DynButtons[size_t(s * 6 + b)]->isEnabled());
        // Each frame is an image of its own read from its frame file, with the record's type and display zoom.
        CMedImage* last = Frames(s).back();
        EXPECT_TRUE(QDir::cleanPath(last->m_strFilePath)
                        .endsWith(s == 0 ? QStringLiteral("P1/DT1_0006A.dcm") : QStringLiteral("P1/DT1_0005B.dcm")));
        EXPECT_EQ(last->m_strTypeCode, QStringLiteral("09"));
        EXPECT_EQ(last->m_nZoomPercentTmj, 77u);
        EXPECT_FALSE(grid->IsPlayerRunning(s));
    }
    EXPECT_NE(grid->m_FirstFrames[0], grid->m_FirstFrames[1]);
}

TEST_F(Cine, ButtonsStepAndWrapAround)
{
    LoadStandard();
    struct Case {
        const char* name;
        int series, from, button, to;
    };
    const Case cases[] = {
        {"play on the last frame", 0, 6, kPlay, 0},
        {"back on frame 0", 0, 0, kBack, 6},
        {"play in the middle", 0, 2, kPlay, 3},
        {"back in the middle", 0, 4, kBack, 3},
        {"fast play", 0, 0, kFastPlay, 5},
        {"fast play past the end", 0, 5, kFastPlay, 0},
        {"fast back past the start", 0, 3, kFastBack, 6},
        {"fast back", 0, 6, kFastBack, 1},
        // Six frames: a step of five is the count minus one and still moves the frame.
        {"fast play by count minus one", 1, 0, kFastPlay, 5},
        {"fast play by count minus one, wrapping", 1, 5, kFastPlay, 0},
        {"fast back by count minus one", 1, 5, kFastBack, 0},
        {"second series back on frame 0", 1, 0, kBack, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MoveSlider(c.series, c.from);
        ASSERT_EQ(Frame(c.series), c.from);
        grid->OnCommand(ButtonId(c.series, c.button));
        EXPECT_TRUE(grid->IsPlayerRunning(c.series));
        grid->CinePlayerTick(c.series);
        ExpectShown(c.series, c.to);
        EXPECT_TRUE(grid->IsPlayerRunning(c.series));  // playing goes on
        grid->PauseSeries(c.series);
    }
}

TEST_F(Cine, StopShowsFrameZeroAndPauseKeepsTheFrame)
{
    LoadStandard();
    // The real buttons run the grid's command.
    MoveSlider(0, 2);
    grid->m_DynButtons[kPlay]->click();
    EXPECT_EQ(grid->m_nFirstStep, 1);
    grid->CinePlayerTick(0);
    grid->CinePlayerTick(0);
    ExpectShown(0, 4);

    grid->m_DynButtons[kPause]->click();
    EXPECT_EQ(grid->m_nFirstStep, 0);
    EXPECT_FALSE(grid->IsPlayerRunning(0));
    grid->CinePlayerTick(0);  // a stray pass changes nothing
    ExpectShown(0, 4);

    grid->m_DynButtons[kPlay]->click();
    grid->CinePlayerTick(0);
    ExpectShown(0, 5);
    grid->m_DynButtons[kStop]->click();
    EXPECT_EQ(grid->m_nFirstStep, -10000);
    grid->CinePlayerTick(0);
    ExpectShown(0, 0);
    EXPECT_EQ(Slider(0)->value(), 0);
    EXPECT_FALSE(grid->IsPlayerRunning(0));
    // The second series was never touched.
    ExpectShown(1, 0);
}

TEST_F(Cine, PauseSeriesStopsAPlayingSeriesAndKeepsItsFrame)
{
    // The consultation board's press on a playing pane ends here.
    LoadStandard();
    grid->OnCineButton(kCmdCineSecondPlay);
    grid->CinePlayerTick(1);
    grid->CinePlayerTick(1);
    ExpectShown(1, 2);
    ASSERT_TRUE(grid->IsPlayerRunning(1));
    grid->PauseSeries(1);
    EXPECT_EQ(grid->m_nSecondStep, 0);
    EXPECT_FALSE(grid->IsPlayerRunning(1));
    ExpectShown(1, 2);
    QTest::qWait(60);  // no timer is left to move it
    ExpectShown(1, 2);
}

TEST_F(Cine, BothSeriesPlayingAdvanceOneFrameEachInTurn)
{
    LoadStandard();
    grid->OnCineButton(kCmdCineFirstPlay);
    grid->OnCineButton(kCmdCineSecondPlay);
    ASSERT_EQ(grid->m_nPlayTurn, 0);
    // Turn 0 belongs to SECOND: FIRST's pass is skipped.
    grid->CinePlayerTick(0);
    EXPECT_TRUE(grid->m_bBothPlaying);
    ExpectShown(0, 0);
    grid->CinePlayerTick(1);
    ExpectShown(1, 1);
    EXPECT_EQ(grid->m_nPlayTurn, 1);
    grid->CinePlayerTick(1);  // not its turn again
    ExpectShown(1, 1);
    grid->CinePlayerTick(0);
    ExpectShown(0, 1);
    EXPECT_EQ(grid->m_nPlayTurn, 0);
    // Whatever order the passes come in, the two never drift more than one frame apart.
    const int order[] = {0, 0, 1, 0, 1, 1, 1, 0, 0, 1};
    int movesA = 1, movesB = 1;
    for (int s : order) {
        const int before = Frame(s);
        grid->CinePlayerTick(s);
        if (Frame(s) != before)
            ++(s == 0 ? movesA : movesB);
        EXPECT_LE(std::abs(movesA - movesB), 1);
    }
    EXPECT_GE(movesA, 3);
    // With the other player paused, one player runs alone on every pass.
    grid->PauseSeries(1);
    const int a = Frame(0);
    grid->CinePlayerTick(0);
    grid->CinePlayerTick(0);
    EXPECT_FALSE(grid->m_bBothPlaying);
    ExpectShown(0, (a + 2) % 7);
}

TEST_F(Cine, RealTimersAlternateTheTwoSeries)
{
    LoadStandard();
    std::vector<int> moves;  // the series of each slider move, in order
    for (int s = 0; s < 2; ++s)
        QObject::connect(Slider(s), &QSlider::valueChanged, grid.get(), [&moves, s] { moves.push_back(s); });
    grid->OnCineButton(kCmdCineFirstPlay);
    grid->OnCineButton(kCmdCineSecondPlay);
    QElapsedTimer t;
    t.start();
    while (moves.size() < 8 && t.elapsed() < 30000)
        QTest::qWait(20);
    grid->PauseSeries(0);
    grid->PauseSeries(1);
    ASSERT_GE(moves.size(), 8u);
    for (size_t i = 1; i < moves.size(); ++i)
        EXPECT_NE(moves[i], moves[i - 1]) << "move " << i;
    EXPECT_EQ(moves.front(), 1);  // SECOND has the first turn
}

TEST_F(Cine, ProgressCaptionCountsTheFramesFromZero)
{
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 3, 2)));
    CToolbarDlg toolbar;
    grid->SetToolbar(&toolbar);
    toolbar.show();
    QStringList captions;
    bool shownWhileLoading = true;
    QObject::connect(toolbar.ProgressBar(), &QProgressBar::valueChanged, &toolbar, [&](int value) {
        if (value == 0)
            return;
        captions << toolbar.ProgressText()->text();
        shownWhileLoading = shownWhileLoading && toolbar.ProgressText()->isVisible() && toolbar.ProgressBar()->isVisible();
    });
    grid->LoadDynamicTmjSeries(0);
    const QStringList expected = {
        QStringLiteral("DYNAMIC-TMJ Data Loading ( 0 / 5 )"), QStringLiteral("DYNAMIC-TMJ Data Loading ( 1 / 5 )"),
        QStringLiteral("DYNAMIC-TMJ Data Loading ( 2 / 5 )"), QStringLiteral("DYNAMIC-TMJ Data Loading ( 3 / 5 )"),
        QStringLiteral("DYNAMIC-TMJ Data Loading ( 4 / 5 )")};
    EXPECT_EQ(captions, expected);
    EXPECT_TRUE(shownWhileLoading);
    EXPECT_EQ(toolbar.ProgressBar()->maximum(), 5);
    EXPECT_EQ(toolbar.ProgressBar()->value(), 5);
    EXPECT_FALSE(toolbar.ProgressText()->isVisible());
    EXPECT_FALSE(toolbar.ProgressBar()->isVisible());
    grid->SetToolbar(nullptr);
}

TEST_F(Cine, MissingProjectFileGivesEmptySeriesThatNoSliderMoveBinds)
{
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 0, 0, false)));
    grid->LoadDynamicTmjSeries(0);
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(Frames(s).empty());
        EXPECT_EQ(Frame(s), -1);
        EXPECT_EQ(grid->DynPane(s)->Image(), nullptr);
        EXPECT_EQ(Slider(s)->maximum(), 0);  // 0 .. -1 as a slider holds it
        EXPECT_TRUE(Slider(s)->isEnabled());
        MoveSlider(s, 0);
        EXPECT_EQ(Frame(s), -1);
        EXPECT_EQ(grid->DynPane(s)->Image(), nullptr);
        // A player with nothing to show ends at its first pass.
        grid->OnCommand(ButtonId(s, kPlay));
        grid->CinePlayerTick(s);
        EXPECT_FALSE(grid->IsPlayerRunning(s));
        EXPECT_EQ(grid->DynPane(s)->Image(), nullptr);
    }
}

TEST_F(Cine, MissingKeyGivesThatSeriesNoFrames)
{
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 3, -1)));
    grid->LoadDynamicTmjSeries(0);
    ExpectShown(0, 0);
    EXPECT_TRUE(Frames(1).empty());
    EXPECT_EQ(grid->DynPane(1)->Image(), nullptr);
    MoveSlider(1, 0);
    EXPECT_EQ(grid->DynPane(1)->Image(), nullptr);
    // A position outside the series binds nothing on the first slider either.
    Slider(0)->setRange(0, 9);
    MoveSlider(0, 5);
    EXPECT_EQ(Frame(0), 0);
    EXPECT_EQ(grid->DynPane(0)->Image(), Frames(0)[0]);
}

TEST_F(Cine, MissingFrameEndsTheLoadWithTheControlsDisabled)
{
    const IMAGE_TABLE r = Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 5, 4);
    ASSERT_TRUE(QFile::remove(store.filePath(QStringLiteral("P1/DT1_0003A.dcm"))));
    ASSERT_TRUE(Add(r));
    CToolbarDlg toolbar;
    grid->SetToolbar(&toolbar);
    toolbar.show();
    grid->LoadDynamicTmjSeries(0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 3u);  // the frames before the missing one stay
    EXPECT_TRUE(grid->m_SecondFrames.empty());
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(Frame(s), -1);
        EXPECT_EQ(grid->DynPane(s)->Image(), nullptr);
        EXPECT_FALSE(grid->DynPane(s)->isEnabled());
        EXPECT_FALSE(Slider(s)->isEnabled());
        for (int b = 0; b < 6; ++b)
            EXPECT_FALSE(grid->m_DynButtons[size_t(s * 6 + b)]->isEnabled());
    }
    EXPECT_EQ(toolbar.ProgressText()->text(), QStringLiteral("DYNAMIC-TMJ Data Loading ( 2 / 9 )"));
    EXPECT_FALSE(toolbar.ProgressBar()->isVisible());
    // A player started anyway has no frame to move.
    grid->OnCineButton(kCmdCineFirstPlay);
    grid->CinePlayerTick(0);
    EXPECT_FALSE(grid->IsPlayerRunning(0));
    EXPECT_EQ(grid->DynPane(0)->Image(), nullptr);
    // The next load starts afresh.
    ASSERT_TRUE(QFile::copy(source, store.filePath(QStringLiteral("P1/DT1_0003A.dcm"))));
    grid->LoadDynamicTmjSeries(0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 5u);
    EXPECT_EQ(grid->m_SecondFrames.size(), 4u);
    EXPECT_TRUE(Slider(0)->isEnabled());
    ExpectShown(0, 0);
    grid->SetToolbar(nullptr);
}

TEST_F(Cine, RecordIsFoundBySopInstanceUid)
{
    // The first record of the list fails to load, so the list and the loaded images no longer line up; its project
    // file names other counts.
    IMAGE_TABLE broken = Series(QStringLiteral("1.2.3.9"), QStringLiteral("BAD"), 1, 1);
    ASSERT_TRUE(QFile::remove(store.filePath(QStringLiteral("P1/BAD_0000.dcm"))));
    EXPECT_FALSE(Add(broken));
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 4, 3)));
    ASSERT_EQ(grid->m_arrLoaded.size(), 1u);
    ASSERT_EQ(grid->m_LoadList.size(), 2u);
    grid->LoadDynamicTmjSeries(0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 4u);
    EXPECT_EQ(grid->m_SecondFrames.size(), 3u);
    EXPECT_TRUE(QDir::cleanPath(grid->m_FirstFrames[0]->m_strFilePath).endsWith(QStringLiteral("P1/DT1_0000A.dcm")));
}

TEST_F(Cine, ALaterSeriesShorterThanItsIndexShowsFrameZero)
{
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 4, 4)));
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.2"), QStringLiteral("DT2"), 1, 2)));
    ASSERT_EQ(grid->m_arrDynTmj.size(), 2u);
    grid->LoadDynamicTmjSeries(1);
    ASSERT_EQ(grid->m_FirstFrames.size(), 1u);
    ExpectShown(0, 0);
    ExpectShown(1, 0);
    // A single frame plays in place.
    grid->OnCineButton(kCmdCineFirstPlay);
    grid->CinePlayerTick(0);
    ExpectShown(0, 0);
    grid->PauseSeries(0);
    // An index outside the list loads nothing.
    grid->LoadDynamicTmjSeries(2);
    EXPECT_TRUE(Frames(0).empty());
    EXPECT_EQ(grid->DynPane(0)->Image(), nullptr);
    EXPECT_FALSE(Slider(0)->isEnabled());
}

TEST_F(Cine, FramesAreFreedOnlyAfterThePlayersStop)
{
    LoadStandard();
    grid->OnCineButton(kCmdCineFirstFastPlay);
    grid->OnCineButton(kCmdCineSecondPlay);
    ASSERT_TRUE(grid->IsPlayerRunning(0) && grid->IsPlayerRunning(1));
    // A new load of the same record while both play: the players are stopped, the new frames shown from 0.
    grid->LoadDynamicTmjSeries(0);
    EXPECT_FALSE(grid->IsPlayerRunning(0));
    EXPECT_FALSE(grid->IsPlayerRunning(1));
    EXPECT_EQ(grid->m_nFirstStep, 0);
    ExpectShown(0, 0);
    EXPECT_EQ(Frames(0).size(), 7u);
    // Leaving the dynamic-TMJ mode while playing: players stopped, panes unbound, frames gone.
    grid->m_nViewMode = kModeDynamicTmj;
    grid->OnCineButton(kCmdCineFirstPlay);
    grid->RebuildCells(kModeAll, true);
    EXPECT_FALSE(grid->IsPlayerRunning(0));
    EXPECT_TRUE(Frames(0).empty() && Frames(1).empty());
    EXPECT_EQ(grid->DynPane(0)->Image(), nullptr);
    EXPECT_EQ(grid->DynPane(1)->Image(), nullptr);
    EXPECT_EQ(Frame(0), -1);
    QTest::qWait(50);  // no player is left to touch a freed frame
    EXPECT_EQ(grid->DynPane(0)->Image(), nullptr);
}

TEST_F(Cine, PageDisplayLoadsTheSeriesAndReleaseFreesIt)
{
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.1"), QStringLiteral("DT1"), 3, 2)));
    ASSERT_TRUE(Add(Series(QStringLiteral("1.2.3.2"), QStringLiteral("DT2"), 2, 4)));
    grid->SetLayout(2, 2, 0, 0);  // the pair shows one series a page whatever the grid
    grid->RebuildCells(kModeDynamicTmj, true);
    ASSERT_EQ(grid->m_nPageCount, 2);
    grid->ShowPage(2, 0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 2u);
    EXPECT_EQ(grid->m_SecondFrames.size(), 4u);
    ExpectShown(1, 0);
    grid->ShowPage(1, 0);
    EXPECT_EQ(grid->m_FirstFrames.size(), 3u);
    grid->OnCineButton(kCmdCineSecondPlay);

    grid->ReleaseImages();
    EXPECT_FALSE(grid->IsPlayerRunning(1));
    EXPECT_TRUE(Frames(0).empty() && Frames(1).empty());
    EXPECT_EQ(grid->DynPane(1)->Image(), nullptr);
}
