// The panorama reconstruction without a thread: the mode chooser, the set-up over a stored capture, the calls the
// stand-in libraries record, the failures and their clean-up, and the post-processing with our Lustrafix32.
#include "PanoTestCommon.h"
#include "common/TestApp.h"

#include "CPanoReconDlg.h"
#include "MessageBox.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace panotest;

namespace {

// ---- the dialog ----

struct DialogCase {
    // The buttons carry their numbers as object names, so this string is what findChild looks up.
    const char* button;
    int result;
    // The mode is compared only when the dialog ends with IDOK. After a cancel only the result is
    // checked.
    int mode;
};

class PanoDialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(PanoDialog, EachButtonClosesWithItsModeAndKeysDoNothing)
{
    TestApp();
    ProgramHome home;
    const DialogCase c = GetParam();
    CPanoReconDlg dlg;
    // A start value that belongs to neither mode button (0 and 4), so an OK button that left the
    // mode unset would show up in the comparison.
    dlg.m_nReconMode = -7;
    bool stillOpenAfterKeys = false;
    // DoModal blocks until the dialog closes, so the input has to be queued before it. The zero
    // timer fires once the dialog's own event loop runs.
    QTimer::singleShot(0, &dlg, [&] {
        // Enter, Esc and Alt, on the dialog and on each button: none closes it.
        for (QWidget* w : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(dlg.findChild<QPushButton*>("1185")),
                           static_cast<QWidget*>(dlg.findChild<QPushButton*>("1144")),
                           static_cast<QWidget*>(dlg.findChild<QPushButton*>("3"))}) {
            // A focused button is the one Enter could press, so each button gets the focus before
            // its keys. For the dialog itself the cast gives null and the focus stays where it is.
            if (auto* b = qobject_cast<QPushButton*>(w))
                b->setFocus();
            for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Alt})
                QTest::keyClick(w, k);
        }
        // Taken before the click, because the click closes the dialog and isVisible would be false
        // afterwards. It is checked only after DoModal has returned.
        stillOpenAfterKeys = dlg.isVisible() && dlg.result() == 0;
        QTest::mouseClick(dlg.findChild<QPushButton*>(c.button), Qt::LeftButton);
    });
    EXPECT_EQ(dlg.DoModal(), c.result);
    EXPECT_TRUE(stillOpenAfterKeys);
    if (c.result == IDOK)
        EXPECT_EQ(dlg.m_nReconMode, c.mode);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PanoDialog,
                         ::testing::Values(DialogCase{"1185", IDOK, 0}, DialogCase{"1144", IDOK, 4},
                                           DialogCase{"3", IDCANCEL, -7}));

TEST(PanoDialogTexts, TheStitchingButtonReadsAutoFocusInTheKoreanInterfaceOnly)
{
    TestApp();
    ProgramHome home;
    // The language is written before each dialog is built, and the pass for the second one shows
    // that the text follows the setting and not the first dialog's.
    for (const auto& [language, text] : {std::pair{"KOREA", "AUTO\nFOCUS"}, std::pair{"USA", "OPTIMAL\nSTITCHING"}}) {
        home.Set(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), QLatin1String(language));
        CPanoReconDlg dlg;
        EXPECT_EQ(dlg.findChild<QPushButton*>("1144")->text(), QLatin1String(text)) << language;
        EXPECT_EQ(dlg.windowTitle(), GetMultiString(9, 10));
        // The two labels are read through the Qt property "text", so the test does not depend on
        // which widget class draws them.
        EXPECT_EQ(dlg.findChild<QWidget*>("1183")->property("text").toString(), GetMultiString(9, 11));
        EXPECT_EQ(dlg.findChild<QWidget*>("1184")->property("text").toString(), GetMultiString(9, 12));
        EXPECT_EQ(dlg.findChild<QPushButton*>("1185")->text(), QStringLiteral("NORMAL"));
        EXPECT_EQ(dlg.findChild<QPushButton*>("3")->text(), QStringLiteral("CANCEL"));
    }
}

// ---- the job ----

struct PanoJob : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid() && store.isValid() && work.isValid());
        recordFile.Set(work.filePath(QStringLiteral("calls.txt")));
    }
    // A reconMode of 0 is the normal reconstruction. A non-zero one, such as the chooser's 4,
    // reaches the library as optimal = 1.
    RECON_JOB Job(const QString& mode, int reconMode = 0) const
    {
        return MakeJob(store.path(), work.path(), capture.Record(), mode, reconMode);
    }
    // Path of a working file: the job keeps its copies in Temp under the work folder, the
    // projections in proj, and the INI and the result in slice.
    QString W(const QString& rel) const { return QDir(work.filePath(QStringLiteral("Temp"))).filePath(rel); }
    std::vector<QMap<QString, QString>> Calls() const { return ReadCalls(work.filePath(QStringLiteral("calls.txt"))); }

    ProgramHome home;
    // The stored capture and the working copies live in separate folders, so a test can compare a
    // copy with its source and lay leftovers in one without touching the other.
    QTemporaryDir store, work;
    StoredCapture capture;
    EnvVar recordFile{"TZ_RECON_RECORD"};
    EnvVar ipc{"TZ_RECON_IPC", QStringLiteral("0")};
    PanoHost host;
};

TEST_F(PanoJob, SetUpCopiesTheProjectIniAndTheNumberedProjectionsAndMarksTheReconstruction)
{
    // The values differ from what missing keys give (width 60, height 1316, trajectory 1), and the
    // two image counts differ from each other, so a key that was not read or was mixed up is
    // noticed.
    ASSERT_TRUE(capture.Lay(store.path(), 3,
                            {{"ImageCount", "3"}, {"ProjWidth", "48"}, {"ProjHeight", "20"},
                             {"ImageCountForRecon", "2"}, {"Traj_Mode", "3"}}));
    // A projection of an earlier job that this capture does not have.
    ASSERT_TRUE(PutBytes(W("proj/0007.raw"), "old"));
    RECON_JOB job = Job(QStringLiteral("KALSEN"));
    PANO_RECON_STATE state;
    // Set-up has to empty proj before it copies. This capture fills only 0000 to 0002, so copying
    // alone would never overwrite 0007.raw, and it would remain among the projections of the new
    // job.
    ASSERT_TRUE(PreparePanoRecon(job, host, &state));

    EXPECT_EQ(state.storageFolder, store.path());
    EXPECT_EQ(state.projectIni, capture.ProjectIni(store.path()));
    EXPECT_EQ(state.m_nPanoImageCount, 3);
    EXPECT_EQ(state.m_nPanoProjWidth, 48);
    EXPECT_EQ(state.m_nPanoProjHeight, 20);
    EXPECT_EQ(state.m_nPanoImageCountForRecon, 2);
    EXPECT_EQ(state.m_nPanoTrajMode, 3);
    EXPECT_EQ(state.copied, 3);
    // The INI is copied byte for byte, but under a fixed name, so what reads it from slice need
    // not know the capture's own name.
    EXPECT_EQ(Bytes(W("slice/CaptureInfo.ini")), Bytes(capture.ProjectIni(store.path())));
    // Working copies carry only the four digits; each is its own projection.
    EXPECT_EQ(QDir(W("proj")).entryList(QDir::Files, QDir::Name),
              (QStringList{"0000.raw", "0001.raw", "0002.raw"}));
    // Each copy is compared with the stored projection of the same number, which would catch files
    // copied in the wrong order even though the names and the count are right.
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(Bytes(W(QString::asprintf("proj/%04d.raw", n))), Bytes(capture.Raw(store.path(), n))) << n;

    // value() gives an empty string when a label is missing, so a short list fails the comparison
    // instead of going out of range.
    EXPECT_EQ(host.labels.value(0), GetMultiString(19, 78));
    EXPECT_EQ(host.labels.value(1), GetMultiString(19, 79));
    EXPECT_EQ(host.labels.last(), GetMultiString(19, 82));
    EXPECT_EQ(host.stepLabels,
              (QStringList{GetMultiString(19, 81) + " ( 1 / 3 )", GetMultiString(19, 81) + " ( 2 / 3 )",
                           GetMultiString(19, 81) + " ( 3 / 3 )"}));
    // The progress range is set twice: first one step for each of the 3 projections to copy, then
    // 101 for the stage after the copying.
    EXPECT_EQ(host.ranges, (std::vector<int>{3, 101}));
    EXPECT_TRUE(host.log.contains("0 Panorecon ini  : " + W("slice/CaptureInfo.ini"))) << host.log.join('\n').toStdString();
    EXPECT_TRUE(host.log.contains("0 Panorecon raw  : " + W("proj/*raw")));
    EXPECT_TRUE(host.log.contains("0 Panorecon raw copy : " + W("proj/0002.raw")));
    // A successful set-up keeps the strip, the busy flag and the running state, because the
    // library run follows directly. The done signal comes only from PanoReconThreadProc.
    EXPECT_TRUE(host.strip);
    EXPECT_TRUE(host.panoBusy);
    EXPECT_TRUE(host.running);
    EXPECT_EQ(host.doneSignals, 0);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(PanoJob, AProjectIniWithoutTwoDSettingsGivesTheDefaults)
{
    // The INI gets no 2D settings, so the image count falls to 2800. That many projections must
    // really be laid, since set-up fails when fewer files are copied than the count says.
    ASSERT_TRUE(capture.Lay(store.path(), 2800, {}, 2));
    RECON_JOB job = Job(QStringLiteral("KALSEN"));
    PANO_RECON_STATE state;
    ASSERT_TRUE(PreparePanoRecon(job, host, &state)) << host.BoxTexts().join('|').toStdString();
    EXPECT_EQ(state.m_nPanoImageCount, 2800);
    EXPECT_EQ(state.m_nPanoProjWidth, 60);
    EXPECT_EQ(state.m_nPanoProjHeight, 1316);
    EXPECT_EQ(state.m_nPanoImageCountForRecon, 2800);
    EXPECT_EQ(state.m_nPanoTrajMode, 1);
    EXPECT_EQ(state.copied, 2800);
    // Numbering starts at 0, so the last of 2800 projections is 2799.
    EXPECT_TRUE(QFileInfo::exists(W("proj/2799.raw")));
    EXPECT_EQ(host.steps, 2800);
}

struct SetUpFailure {
    // Picks the branch of expectations in the test. It holds spaces, which a test name may not, so
    // the cases are named by their index instead.
    const char* name;
    int laid;                       // projections in the store
    // A count above laid makes the copying fall short: with 3 laid and 5 counted, 3 files are
    // copied and set-up then fails.
    const char* imageCount;
    const char* projHeight;
    const char* projectIni;         // the record's PROJECTINI (null: the capture's own)
    bool panelBox;
};

// PanoJob already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would bring a second Test base.
class PanoSetUpFailure : public PanoJob, public ::testing::WithParamInterface<SetUpFailure> {};

TEST_P(PanoSetUpFailure, EndsWithItsBoxAfterGivingTheStripAndFlagsBack)
{
    const SetUpFailure c = GetParam();
    ASSERT_TRUE(capture.Lay(store.path(), c.laid, {{"ImageCount", c.imageCount}, {"ProjHeight", c.projHeight}}));
    RECON_JOB job = Job(QStringLiteral("KALSEN"));
    // Replaced after Job has filled the record, so the store still holds a complete capture and
    // only the reference to its INI is wrong.
    if (c.projectIni)
        job.record.PROJECTINI = QLatin1String(c.projectIni);
    PANO_RECON_STATE state;
    EXPECT_FALSE(PreparePanoRecon(job, host, &state));
    ASSERT_EQ(host.boxes.size(), 1u) << host.BoxTexts().join('|').toStdString();
    EXPECT_EQ(host.boxes[0].panel, c.panelBox);
    // A failed set-up has no later stage to tidy up after it, so it must give back the strip and
    // the flags itself.
    EXPECT_TRUE(host.EndedCleanly()) << host.events.join(',').toStdString();
    const QString name = QLatin1String(c.name);
    if (name == "ini missing") {
        EXPECT_EQ(host.boxes[0].text, GetMultiString(19, 80));
        EXPECT_EQ(host.boxes[0].caption, GetMultiString(20, 3));
        // The INI is looked for before any projection is copied, so proj holds no files after this
        // failure.
        EXPECT_TRUE(QDir(W("proj")).entryList(QDir::Files).isEmpty());
    } else if (name == "copy short") {
        EXPECT_EQ(host.boxes[0].text, QStringLiteral("RawImage Copy error"));
        // Only files that were really copied count.
        EXPECT_EQ(state.copied, c.laid);
    } else {
        // A height of 0 is refused before the first copy. The height is later the divisor that
        // turns the length of the result into its width.
        EXPECT_TRUE(host.boxes[0].text.contains(QStringLiteral("ProjHeight"))) << host.boxes[0].text.toStdString();
        EXPECT_EQ(state.copied, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanoSetUpFailure,
    ::testing::Values(SetUpFailure{"ini missing", 2, "2", "8", "other_CaptureInfo", true},
                      SetUpFailure{"ini missing", 2, "2", "8", "..\\..\\etc_CaptureInfo", true},
                      SetUpFailure{"copy short", 3, "5", "8", nullptr, false},
                      SetUpFailure{"height zero", 2, "2", "0", nullptr, false}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// ---- the libraries ----

struct LibraryCase {
    const char* mode;
    // May hold a library that the mode must not use. V-LUMA, for example, has TeskReconKALSEN32
    // beside Voluma32 and must still call ReconPano.
    std::vector<const char*> installed;
    int reconMode;
    const char* entry;
    // The number recorded from the call. It follows the library and not the chooser's mode:
    // BREVON-C runs with reconMode 0 and still gets 4.
    int kind;
    bool messageLogged;
};

class PanoLibrary : public PanoJob, public ::testing::WithParamInterface<LibraryCase> {};

TEST_P(PanoLibrary, TheFamilysEntryGetsTheFoldersGeometryAndRecord)
{
    const LibraryCase c = GetParam();
    QStringList libs;
    for (const char* l : c.installed)
        libs << QLatin1String(l);
    ASSERT_TRUE(InstallLibraries(home.path(), libs, true));
    // Four projections are stored but only 3 are meant for the reconstruction, so the recorded
    // count (3) and the number of files in proj (4) tell the two settings apart.
    ASSERT_TRUE(capture.Lay(store.path(), 4,
                            {{"ImageCount", "4"}, {"ProjWidth", "48"}, {"ProjHeight", "20"},
                             {"ImageCountForRecon", "3"}, {"Traj_Mode", "2"}}));
    RECON_JOB job = Job(QLatin1String(c.mode), c.reconMode);
    PANO_RECON_STATE state;
    ASSERT_TRUE(PreparePanoRecon(job, host, &state));
    // PreparePanoRecon must have succeeded first, because this call takes the geometry from the
    // state it filled and the files it laid in the working folders.
    EXPECT_EQ(PanoReconThreadProc(job, host, state), 0);

    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto& call = calls[0];
    EXPECT_EQ(call["entry"], QLatin1String(c.entry));
    EXPECT_EQ(call["kind"], QString::number(c.kind));
    EXPECT_EQ(call["proj"], W("proj"));
    EXPECT_EQ(call["slice"], W("slice"));
    EXPECT_EQ(call["width"], "48");
    EXPECT_EQ(call["height"], "20");
    EXPECT_EQ(call["count"], "3");
    EXPECT_EQ(call["traj"], "2");
    EXPECT_EQ(call["optimal"], c.reconMode ? "1" : "0");
    EXPECT_EQ(call["projections"], "4");
    EXPECT_EQ(call["last"], "0");
    const QString message = QStringLiteral("0 %1 pass %2").arg(QLatin1String(c.entry)).arg(c.kind);
    EXPECT_EQ(host.log.contains(message), c.messageLogged) << host.log.join('\n').toStdString();
    // Success leaves the result and the busy flag to the import; the import may go on.
    EXPECT_TRUE(host.boxes.empty()) << host.BoxTexts().join('|').toStdString();
    EXPECT_TRUE(host.panoBusy);
    EXPECT_EQ(host.doneSignals, 1);
    EXPECT_EQ(QFileInfo(W("slice/0000.raw")).size(), 1000 * 20 * 2);
}

// KALSEN-C goes to Voluma32 although the KALSEN library is installed too, while both BREVON modes
// stay with their own library. Only the BREVON rows expect no "pass" line in the log.
INSTANTIATE_TEST_SUITE_P(
    Families, PanoLibrary,
    ::testing::Values(LibraryCase{"KALSEN", {"TeskReconKALSEN32"}, 0, "KALSENPanoRecon", 0, true},
                      LibraryCase{"KALSEN-C", {"TeskReconKALSEN32", "Voluma32"}, 4, "ReconPano", 0, true},
                      LibraryCase{"BREVON", {"TeskReconBREVON", "Voluma32"}, 4, "BREVONPanoRecon", 4, false},
                      LibraryCase{"BREVON-C", {"TeskReconBREVON"}, 0, "BREVONPanoRecon", 4, false},
                      LibraryCase{"V-LUMA", {"Voluma32", "TeskReconKALSEN32"}, 0, "ReconPano", 0, true},
                      LibraryCase{"V-LUMA_ALL", {"Voluma32"}, 4, "ReconPano", 0, true},
                      LibraryCase{"ARC-Z", {"Voluma32"}, 4, "ReconPano", 0, true},
                      LibraryCase{"ARC-Z_ALL", {"Voluma32"}, 0, "ReconPano", 0, true}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct LibraryFailure {
    const char* mode;
    std::vector<std::pair<const char*, const char*>> files; // program-folder file name, stand-in to copy ("" junk)
    std::vector<std::pair<const char*, const char*>> env;
    QStringList texts;                                       // the boxes; "(20,35)" for that text
    // -1 stands for a library file that is not in the program folder. The other failures return 0,
    // the same as success, so only the boxes tell them apart.
    int result;
};

class PanoLibraryFailure : public PanoJob, public ::testing::WithParamInterface<LibraryFailure> {};

TEST_P(PanoLibraryFailure, EndsWithItsBoxesAfterGivingTheStripAndFlagsBack)
{
    const LibraryFailure c = GetParam();
    for (const auto& [name, from] : c.files) {
        const QString to = home.filePath(QLatin1String(name));
        if (QLatin1String(from).isEmpty())
            ASSERT_TRUE(PutBytes(to, "not a library"));
        else
            ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_RECON_STANDIN_DIR "/%1.so").arg(QLatin1String(from)), to));
    }
    // The variables are kept in a vector so that they outlive the loop and are still set when the
    // library runs.
    std::vector<std::unique_ptr<EnvVar>> env;
    for (const auto& [k, v] : c.env)
        env.push_back(std::make_unique<EnvVar>(k, QLatin1String(v)));
    ASSERT_TRUE(capture.Lay(store.path(), 2, {{"ImageCount", "2"}, {"ProjHeight", "20"}}));
    RECON_JOB job = Job(QLatin1String(c.mode));
    PANO_RECON_STATE state;
    // Set-up succeeds even when no library is installed, because the library is looked for only in
    // PanoReconThreadProc.
    ASSERT_TRUE(PreparePanoRecon(job, host, &state));
    EXPECT_EQ(PanoReconThreadProc(job, host, state), c.result);
    QStringList expected;
    // The text is looked up here and not in the table, because the table's values are made when
    // the tests are registered, before a fixture with its program folder exists.
    for (const QString& t : c.texts)
        expected << (t == "(20,35)" ? GetMultiString(20, 35) : t);
    const QStringList got = host.BoxTexts();
    ASSERT_EQ(got.size(), expected.size()) << got.join('|').toStdString();
    // Only the beginning is compared, since a message may go on with details such as the reason
    // for a failed load. The size check above keeps the index inside both lists.
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_TRUE(got[i].startsWith(expected[i])) << got[i].toStdString();
    EXPECT_TRUE(host.EndedCleanly()) << host.events.join(',').toStdString();
}

// FALMERO and TMJ have Voluma32 at hand and still end with the general box, so a mode without a
// panorama library does not fall back to one that is installed.
INSTANTIATE_TEST_SUITE_P(
    Cases, PanoLibraryFailure,
    ::testing::Values(
        LibraryFailure{"KALSEN", {}, {}, {"TeskReconKALSEN32.dll file does not exist"}, -1},
        LibraryFailure{"BREVON", {{"Voluma32.so", "Voluma32"}}, {}, {"TeskReconBREVON.dll file does not exist"}, -1},
        LibraryFailure{"V-LUMA", {{"TeskReconKALSEN32.so", "TeskReconKALSEN32"}}, {}, {"Voluma32.dll file does not exist"}, -1},
        LibraryFailure{"FALMERO", {{"Voluma32.so", "Voluma32"}}, {}, {"(20,35)"}, 0},
        LibraryFailure{"TMJ", {{"Voluma32.so", "Voluma32"}}, {}, {"(20,35)"}, 0},
        // A library without the entry.
        LibraryFailure{"ARC-Z", {{"Voluma32.so", "TeskReconBREVON"}}, {}, {"(20,35)"}, 0},
        // A file that is no library.
        LibraryFailure{"V-LUMA", {{"Voluma32.so", ""}}, {}, {"AfxLoadLibrary loding fail : ", "(20,35)"}, 0},
        LibraryFailure{"KALSEN", {{"TeskReconKALSEN32.so", ""}}, {}, {"(20,35)"}, 0},
        // The entry returns 0.
        LibraryFailure{"KALSEN", {{"TeskReconKALSEN32.so", "TeskReconKALSEN32"}}, {{"TZ_RECON_RESULT", "0"}}, {"(20,35)"}, 0},
        LibraryFailure{"BREVON", {{"TeskReconBREVON.so", "TeskReconBREVON"}}, {{"TZ_RECON_FAIL_BREVONPANORECON", "1"}}, {"(20,35)"}, 0},
        // The entry says it worked but leaves no panorama.
        LibraryFailure{"V-LUMA", {{"Voluma32.so", "Voluma32"}}, {{"TZ_RECON_PANO_WIDTH", "0"}}, {"The reconstructed panorama cannot be used"}, 0},
        LibraryFailure{"KALSEN", {{"TeskReconKALSEN32.so", "TeskReconKALSEN32"}}, {{"TZ_RECON_PANO_WIDTH", "0"}}, {"The reconstructed panorama cannot be used"}, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(PanoJob, AStaleResultIsRemovedBeforeTheLibraryRuns)
{
    ASSERT_TRUE(InstallLibraries(home.path(), {"TeskReconKALSEN32"}, true));
    ASSERT_TRUE(capture.Lay(store.path(), 2, {{"ImageCount", "2"}, {"ProjHeight", "20"}}));
    // An earlier job's panorama; this library run writes none.
    ASSERT_TRUE(PutBytes(W("slice/0000.raw"), QByteArray(4000, '\x11')));
    EnvVar noResult("TZ_RECON_PANO_WIDTH", QStringLiteral("0"));
    RECON_JOB job = Job(QStringLiteral("KALSEN"));
    PANO_RECON_STATE state;
    ASSERT_TRUE(PreparePanoRecon(job, host, &state));
    PanoReconThreadProc(job, host, state);
    // Left in place, the old 4000 bytes would pass for a panorama of this job: 4000 / 20 rows / 2
    // bytes = 100 columns.
    EXPECT_FALSE(QFileInfo::exists(W("slice/0000.raw")));
    EXPECT_TRUE(host.EndedCleanly());
    // The recorded call shows that the library did run, so the missing file does not come from a
    // job that stopped early.
    ASSERT_EQ(Calls().size(), 1u);
}

// ---- the post-processing ----

TEST(PanoPost, FrameWidthIsTheLengthOverTheHeightOverTwoRoundedDown)
{
    // The length is in bytes and both divisions round down: 2633315 / 1316 = 2000, / 2 = 1000,
    // while 2631999 gives 1999 and so 999. A height of 0 gives 0 instead of a division by zero,
    // and the last length does not fit in 32 bits.
    struct {
        int64_t length;
        int height;
        int64_t width;
    } cases[] = {{2632000, 1316, 1000}, {2632003, 1316, 1000}, {2633315, 1316, 1000}, {2631999, 1316, 999},
                 {2631, 1316, 0},       {2632000, 0, 0},       {0, 1316, 0},         {int64_t(6000000000), 1000, 3000000}};
    for (const auto& c : cases)
        EXPECT_EQ(panorecon::FrameWidth(c.length, c.height), c.width) << c.length << " / " << c.height;
}

TEST(PanoPost, SettingsComeFromTheCaptureAndFallBackToTheParameterIni)
{
    ProgramHome home;
    QTemporaryDir dir;
    const QString info = dir.filePath(QStringLiteral("CaptureInfo.ini"));
    const QString params = home.filePath(QStringLiteral("ReconParamKalsenPano.ini"));
    // Each key is decided on its own. A missing or negative capture value falls back to the
    // parameter INI, and a key missing there too gives 0. Zero itself is a setting and does not
    // fall back. In the last row Sharpen -3 becomes 8, while Enhance 2 stays 2.
    struct {
        const char* capSharpen;  // null: key missing
        const char* capEnhance;
        const char* parSharpen;
        const char* parEnhance;
        int sharpen, enhance;
    } cases[] = {
        {"3", "2", "7", "7", 3, 2},       {nullptr, nullptr, "5", "4", 5, 4}, {"-1", "-1", "6", "1", 6, 1},
        {"0", "0", "6", "6", 0, 0},       {nullptr, "0", nullptr, "9", 0, 0}, {nullptr, nullptr, nullptr, nullptr, 0, 0},
        {"-3", "2", "8", nullptr, 8, 2},
    };
    for (const auto& c : cases) {
        // Both files start afresh in each pass, otherwise a key written for an earlier row would
        // still be there when this row wants it missing.
        QFile::remove(info);
        QFile::remove(params);
        ASSERT_TRUE(PutBytes(info, "[2D setting]\r\n"));
        ASSERT_TRUE(PutBytes(params, "[Imaging]\r\n"));
        // A null value leaves the key out, which is not the same as writing an empty one. The
        // assertion inside ends only the lambda, not the test.
        const auto put = [](const QString& file, const char* section, const char* key, const char* v) {
            if (v)
                ASSERT_TRUE(tz::IniFile::WriteString(file, QLatin1String(section), QLatin1String(key), QLatin1String(v)));
        };
        put(info, "2D setting", "Sharpen", c.capSharpen);
        put(info, "2D setting", "Enhance", c.capEnhance);
        put(params, "Imaging", "Sharpen", c.parSharpen);
        put(params, "Imaging", "Enhance", c.parEnhance);
        const panorecon::POST_SETTINGS s = panorecon::ReadPostSettings(info, home.path());
        EXPECT_EQ(s.sharpen, c.sharpen) << (c.capSharpen ? c.capSharpen : "-") << "/" << (c.parSharpen ? c.parSharpen : "-");
        EXPECT_EQ(s.enhance, c.enhance) << (c.capEnhance ? c.capEnhance : "-") << "/" << (c.parEnhance ? c.parEnhance : "-");
    }
}

// A 200 x 40 frame with a bright band: something for both filters to change.
QByteArray BandFrame(int extraBytes = 0)
{
    QByteArray b(200 * 40 * 2 + extraBytes, '\0');
    auto* s = reinterpret_cast<uint16_t*>(b.data());
    // Columns 90 to 109 hold 3000 and the others a ramp of 1000 + x, so the step at the left edge
    // goes from 1089 to 3000. Extra bytes stay zero behind the last row.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            s[y * 200 + x] = uint16_t(x >= 90 && x < 110 ? 3000 : 1000 + x);
    return b;
}

TEST(PanoPost, TheFrameChangesOnlyWithSharpenOrEnhanceAndIsRewrittenToWholeRows)
{
    ProgramHome home;
    // The empty list with true installs Lustrafix32 alone, which is all that PostProcess needs
    // here.
    ASSERT_TRUE(InstallLibraries(home.path(), {}, true));
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("0000.raw"));
    std::map<std::pair<int, int>, QByteArray> out;
    for (const auto& [sharpen, enhance] : {std::pair{0, 0}, std::pair{3, 0}, std::pair{0, 2}, std::pair{3, 2}}) {
        // PostProcess works on the file in place, so each pair of settings needs the untouched
        // frame again.
        ASSERT_TRUE(PutBytes(raw, BandFrame(3)));  // a few bytes more than 40 rows
        QString error;
        EXPECT_EQ(panorecon::PostProcess(raw, 40, {sharpen, enhance}, &error), panorecon::PostResult::Done)
            << error.toStdString();
        out[{sharpen, enhance}] = Bytes(raw);
    }
    // Nothing asked: the file stays as it was.
    EXPECT_EQ(out[std::pair(0, 0)], BandFrame(3));
    for (const auto& key : {std::pair{3, 0}, std::pair{0, 2}, std::pair{3, 2}}) {
        // The width comes from the length: 16003 / 40 = 400, / 2 = 200 columns. The rewritten file
        // holds just those rows, 16000 bytes, without the 3 left over.
        EXPECT_EQ(out[key].size(), 200 * 40 * 2) << key.first << "," << key.second;
        // Compared with the frame without extra bytes, so a difference lies in the pixels and not
        // merely in the length.
        EXPECT_NE(out[key], BandFrame()) << key.first << "," << key.second;
    }
    // The result with both settings must differ from each single one, which shows that neither
    // filter is dropped when both are asked for.
    EXPECT_NE(out[std::pair(3, 0)], out[std::pair(3, 2)]);
    EXPECT_NE(out[std::pair(0, 2)], out[std::pair(3, 2)]);
    // Sharpening raises the band's edge above what it was.
    const auto* s = reinterpret_cast<const uint16_t*>(out[std::pair(3, 0)].constData());
    // Row 20 is far from the top and bottom borders. Column 90 is the band's first, at 3000, and
    // column 89 the last of the ramp, at 1089. Sharpening pushes the two apart.
    EXPECT_GT(s[20 * 200 + 90], 3000);
    EXPECT_LT(s[20 * 200 + 89], 1089);
}

TEST(PanoPost, ShortMissingOrUnprocessableFilesAreTold)
{
    ProgramHome home;
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("0000.raw"));
    QString error;
    // No library is installed in this test, yet the missing and the short file are still told as
    // such, so the file is examined before the library is loaded.
    EXPECT_EQ(panorecon::PostProcess(raw, 40, {3, 3}, &error), panorecon::PostResult::NoFile);
    ASSERT_TRUE(PutBytes(raw, QByteArray(79, '\1')));  // less than one row of 40 x 2 bytes
    EXPECT_EQ(panorecon::PostProcess(raw, 40, {3, 3}, &error), panorecon::PostResult::ShortFile);
    EXPECT_TRUE(error.contains(QStringLiteral("shorter than one row"))) << error.toStdString();
    // Without Lustrafix32 the frame is left alone.
    ASSERT_TRUE(PutBytes(raw, BandFrame()));
    EXPECT_EQ(panorecon::PostProcess(raw, 40, {3, 3}, &error), panorecon::PostResult::NoLibrary);
    EXPECT_EQ(Bytes(raw), BandFrame());
}

struct PostCase {
    const char* capture;  // [2D setting] Sharpen and Enhance of the project INI ("" none)
    const char* params;   // [Imaging] of ReconParamKalsenPano.ini ("" no file)
    // Whether the KALSEN result differs from the same picture without post-processing.
    bool changed;
};

class PanoPostJob : public PanoJob, public ::testing::WithParamInterface<PostCase> {};

TEST_P(PanoPostJob, TheKalsenResultIsPostProcessedAsItsSettingsSay)
{
    const PostCase c = GetParam();
    ASSERT_TRUE(InstallLibraries(home.path(), {"TeskReconKALSEN32"}, true));
    std::vector<std::pair<QString, QString>> twoD{{"ImageCount", "2"}, {"ProjHeight", "24"}};
    // An empty string splits into an empty list, so the two keys are then not written at all. That
    // is another case than "-1,-1", where they are present but negative.
    const QStringList cap = QString::fromLatin1(c.capture).split(',', Qt::SkipEmptyParts);
    if (cap.size() == 2)
        twoD.insert(twoD.end(), {{"Sharpen", cap[0]}, {"Enhance", cap[1]}});
    const QStringList par = QString::fromLatin1(c.params).split(',', Qt::SkipEmptyParts);
    if (par.size() == 2)
        ASSERT_TRUE(PutBytes(home.filePath("ReconParamKalsenPano.ini"),
                             ("[Imaging]\r\nSharpen=" + par[0] + "\r\nEnhance=" + par[1] + "\r\n").toUtf8()));
    ASSERT_TRUE(capture.Lay(store.path(), 2, twoD));
    // Set before both runs, so the two libraries write frames of the same size, 300 x 24 x 2 =
    // 14400 bytes.
    EnvVar width("TZ_RECON_PANO_WIDTH", QStringLiteral("300"));

    // The stand-in's own result, from a family that is not post-processed.
    RECON_JOB plainJob = Job(QStringLiteral("BREVON"));
    ASSERT_TRUE(InstallLibraries(home.path(), {"TeskReconBREVON"}, false));
    PANO_RECON_STATE state;
    // A host of its own for the comparison run, so the done signals and boxes counted in host at
    // the end belong to the KALSEN job alone.
    PanoHost plainHost;
    ASSERT_TRUE(PreparePanoRecon(plainJob, plainHost, &state));
    ASSERT_EQ(PanoReconThreadProc(plainJob, plainHost, state), 0);
    // Both jobs write their result to the same working file, so this one has to be read before the
    // second job replaces it.
    const QByteArray plain = Bytes(W("slice/0000.raw"));
    ASSERT_EQ(plain.size(), 300 * 24 * 2);

    RECON_JOB job = Job(QStringLiteral("KALSEN"));
    ASSERT_TRUE(PreparePanoRecon(job, host, &state));
    ASSERT_EQ(PanoReconThreadProc(job, host, state), 0);
    const QByteArray result = Bytes(W("slice/0000.raw"));
    EXPECT_EQ(result.size(), plain.size());
    EXPECT_EQ(result != plain, c.changed);
    EXPECT_EQ(host.doneSignals, 1);
    EXPECT_TRUE(host.boxes.empty()) << host.BoxTexts().join('|').toStdString();
}

// "0,0" against "5,5" shows that a zero in the capture switches the filters off whatever the
// parameter INI says. With "-1,-1" the parameter INI decides: "2,0" changes the picture and "0,0"
// does not.
INSTANTIATE_TEST_SUITE_P(Settings, PanoPostJob,
                         ::testing::Values(PostCase{"0,0", "5,5", false}, PostCase{"", "", false},
                                           PostCase{"4,0", "", true}, PostCase{"0,3", "", true},
                                           PostCase{"-1,-1", "2,0", true}, PostCase{"", "0,2", true},
                                           PostCase{"-1,-1", "0,0", false}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

} // namespace
