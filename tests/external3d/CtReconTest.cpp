// CT re-reconstruction jobs against the stand-in reconstruction libraries: what each family hands to the library
// pass by pass (read back from the stand-in's record), the projections' copies and renames on disk, the failures'
// boxes and flags, and the MAR dialog driven by keys and clicks.
#include "ReconTestCommon.h"

#include "common/TestApp.h"

#include "AppConfig.h"
#include "CKalsenCTReconDlg.h"
#include "CSelPatForm.h"
#include "CtRecon.h"
#include "IniFile.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>

// Stands at global scope, the namespace of QString, so that GoogleTest finds it by argument type.
// Inside the unnamed namespace below it would not be found, and failed comparisons would not show
// readable text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

using recontest::Call;
using recontest::ReadCalls;
using recontest::RecordingReconHost;

// The record keeps its folder with backslashes and a trailing one, while SetUp creates the same
// folder on disk as P1/20240102/CT. Change the two together, or the job will not find the project.
const QString kFilePath = QStringLiteral("P1\\20240102\\CT\\");
const QString kProject = QStringLiteral("CT_0001");

struct CtReconJobTest : ::testing::Test {
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid() && scratch.isValid());
        record.Set(scratch.filePath(QStringLiteral("calls.txt")));
        ipc.Set(QStringLiteral("0"));
        result.Unset();
        slices.Unset();
        store = scratch.filePath(QStringLiteral("store"));
        work = scratch.filePath(QStringLiteral("work/Temp"));
        studyFolder = store + QStringLiteral("/P1/20240102/CT");
        ASSERT_TRUE(QDir().mkpath(studyFolder));
        // Storage "0" resolves to mainRoot, set below. A number the store does not know makes the
        // job end without a project, as a later test shows.
        job.record.STORAGE_NUM = QStringLiteral("0");
        job.record.FILE_PATH = kFilePath;
        job.record.PROJECTINI = kProject;
        // Reaches the library as mar=1. Tests that need the other answer set it to 0 before the
        // run.
        job.reconMode = 1;
        job.store.mainRoot = store;
        job.programFolder = home.path();
        job.workFolder = work;
    }

    // The project INI of the record, and count raw projections whose bytes name their number.
    void WriteProject(const QString& text, int count)
    {
        QFile f(studyFolder + QLatin1Char('/') + kProject + QStringLiteral(".ini"));
        // Truncating lets a test that loops over cases replace the INI of the round before.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.toUtf8());
        f.close();
        // Projection 3 becomes CT_0001_0003.raw with the text "projection 3", so a file can still
        // be recognised after the job has copied, renamed or moved it. A count of 0 writes the INI
        // alone.
        for (int i = 0; i < count; ++i) {
            QFile raw(studyFolder + QLatin1Char('/') + kProject + QString::asprintf("_%04d.raw", i));
            ASSERT_TRUE(raw.open(QIODevice::WriteOnly | QIODevice::Truncate));
            raw.write(QByteArray("projection ") + QByteArray::number(i));
        }
    }
    void Library(const char* standIn, const char* asName = nullptr)
    {
        ASSERT_TRUE(recontest::InstallStandInLibrary(home.path(), QLatin1String(standIn),
                                                     QLatin1String(asName ? asName : standIn) + (asName ? QString() : QStringLiteral(".so"))));
    }
    void Program(const QString& relative, const QString& version = QStringLiteral("10.0.0.17"))
    {
        ASSERT_TRUE(recontest::WriteProgramFile(home.filePath(relative), version));
    }
    // The job's copies drop the project prefix: CT_0001_0003.raw in the study folder becomes
    // proj/0003.raw in the work folder.
    QString Proj(int i) const { return work + QString::asprintf("/proj/%04d.raw", i); }
    // A file that does not open gives a marker that cannot equal the text of a projection, so a
    // missing copy fails the comparison instead of looking like an empty file.
    static QByteArray Content(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::vector<Call> Calls() const { return ReadCalls(scratch.filePath(QStringLiteral("calls.txt"))); }

    ProgramHome home;
    QTemporaryDir scratch;
    EnvVar record{"TZ_RECON_RECORD"};
    EnvVar ipc{"TZ_RECON_IPC"};
    EnvVar result{"TZ_RECON_RESULT"};
    EnvVar slices{"TZ_RECON_SLICES"};
    QString store, work, studyFolder;
    RECON_JOB job;
    RecordingReconHost host;
};

// ---- pure rules ----

// The panel picks the family that the job then runs.
TEST(CtReconRules, TheModeTextChoosesTheFamily)
{
    // The text is matched by what it contains and with regard to case: suffixes such as _S or -C
    // do not matter, but "kalsen" finds nothing. When two names occur, a fixed precedence decides
    // and not their position: "ARC-Z V-LUMA" gives V-LUMA although ARC-Z comes first.
    const struct {
        const char* mode;
        CtReconEngine engine;
    } cases[] = {
        {"FALMERO", CtReconEngine::Falmero},       {"KALSEN-C", CtReconEngine::Kalsen},
        {"KALSEN", CtReconEngine::Kalsen},         {"V-LUMA", CtReconEngine::VLuma},
        {"V-LUMA_S", CtReconEngine::VLuma},        {"V-LUMA_ALL", CtReconEngine::VLuma},
        {"ARC-Z", CtReconEngine::ArcZ},            {"ARC-Z_ALL", CtReconEngine::ArcZ},
        {"ARC-Z_S", CtReconEngine::ArcZ},          {"TMJ", CtReconEngine::None},
        {"BREVON", CtReconEngine::None},           {"BREVON-C", CtReconEngine::None},
        {"", CtReconEngine::None},                 {"kalsen", CtReconEngine::None},
        {"FALMERO,KALSEN", CtReconEngine::Falmero}, {"ARC-Z V-LUMA", CtReconEngine::VLuma},
    };
    for (const auto& c : cases)
        EXPECT_EQ(int(CSelPatForm::ReconEngineOf(QLatin1String(c.mode))), int(c.engine)) << c.mode;
}

TEST(CtReconRules, SectionNamesFollowNewReconForFalmeroAndKalsenOnly)
{
    using E = CtReconEngine;
    // Just the value "1" selects the names without a space; an empty value and "2" both fall back
    // to the spaced ones. V-LUMA and ARC-Z use CTSettings, with a capital S, whatever NewRecon
    // says.
    const struct {
        E engine;
        const char* newRecon;
        const char* ct;
        const char* recon;
    } cases[] = {
        {E::Falmero, "1", "CTsettings", "ReconSettings"},   {E::Falmero, "0", "CT settings", "Recon Settings"},
        {E::Falmero, "", "CT settings", "Recon Settings"},  {E::Kalsen, "1", "CTsettings", "ReconSettings"},
        {E::Kalsen, "2", "CT settings", "Recon Settings"},  {E::VLuma, "0", "CTSettings", "ReconSettings"},
        {E::VLuma, "1", "CTSettings", "ReconSettings"},     {E::ArcZ, "0", "CTSettings", "ReconSettings"},
    };
    for (const auto& c : cases) {
        const ctrecon::Sections s = ctrecon::SectionNames(c.engine, QLatin1String(c.newRecon));
        EXPECT_EQ(s.ct, QLatin1String(c.ct)) << int(c.engine) << c.newRecon;
        EXPECT_EQ(s.recon, QLatin1String(c.recon)) << int(c.engine) << c.newRecon;
    }
}

TEST(CtReconRules, ProjectionsPerPassByFamilyStitchModeAndCount)
{
    using E = CtReconEngine;
    // An imageCount of -1 stands for a missing value and yields the family's default. A given
    // count is divided for stitching and rounded down: 901 in two gives 450, 700 in three gives
    // 233, 11 in two gives 5. The part count is not always the divisor: ARC-Z with mode -1 reports
    // 2 parts yet keeps all 40 projections. FALMERO ignores the stitch mode.
    const struct {
        E engine;
        int stitchMode, imageCount, n, parts;
    } cases[] = {
        {E::Falmero, 0, -1, 720, 0}, {E::Falmero, 1, 900, 900, 0}, {E::Kalsen, 0, -1, 720, 0},
        {E::Kalsen, 0, 500, 500, 0}, {E::Kalsen, 1, -1, 540, 2},   {E::Kalsen, 3, 901, 450, 2},
        {E::VLuma, 0, -1, 720, 0},   {E::VLuma, 1, -1, 300, 2},    {E::VLuma, 2, -1, 200, 3},
        {E::VLuma, 3, -1, 600, 2},   {E::VLuma, 2, 700, 233, 3},   {E::ArcZ, 1, 11, 5, 2},
        {E::ArcZ, -1, 40, 40, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ctrecon::ProjectionsPerPass(c.engine, c.stitchMode, c.imageCount), c.n)
            << int(c.engine) << " " << c.stitchMode << " " << c.imageCount;
        EXPECT_EQ(ctrecon::StitchParts(c.engine, c.stitchMode), c.parts) << int(c.engine) << " " << c.stitchMode;
    }
}

TEST(CtReconRules, RenameByProgramVersion)
{
    const struct {
        int major, minor, build, revision;
        bool rename;
    } cases[] = {
        {9, 9, 9, 99, false}, {10, 0, 0, 17, false}, {10, 0, 0, 18, true}, {10, 0, 1, 0, true},
        {10, 5, 0, 0, false}, {11, 0, 0, 0, true},   {10, 9, 0, 17, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ctrecon::RenameBeforeSecondPass(c.major, c.minor, c.build, c.revision), c.rename)
            << c.major << "." << c.minor << "." << c.build << "." << c.revision;
}

TEST(CtReconRules, LeadingNumbersOfIniTexts)
{
    // Reading skips leading blanks and stops at the first character that cannot belong to the
    // number, so " -3.25mm" gives -3.25. A comma is no decimal point, hence "7,5" gives 7, and a
    // text without a leading number gives 0.
    const struct {
        const char* text;
        float value;
    } cases[] = {{"12.5", 12.5f}, {" -3.25mm", -3.25f}, {"", 0.0f}, {"abc", 0.0f}, {".5", 0.5f}, {"1e2", 100.0f},
                 {"7,5", 7.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(ctrecon::LeadingFloat(QLatin1String(c.text)), c.value) << c.text;
}

// ---- jobs ----

const char* kGeometry = "DSD=600.5\nDSO=400.25\nImageCount=%1\n";
// The values differ from one another and from those in kGeometry, so two fields swapped on the way
// to the library show up. STITCH_MODE is left out, which means one pass unless a test adds it.
const char* kRecon = "rNS=512\nrNT=400\nrOffsetS=1.5\nrOffsetT=-2.5\nVoxel_Pitch=0.2\nVolume_Y=320\nVolume_Z=256\n"
                     "Voxel_X=0.3\nrOffsetX=4\nrOffsetY=5\nrOffsetZ=6\nStitchParameter=7.75\nAngleStep=0.5\n"
                     "ShortScan=1\n";

// Extra text lands at the end and so belongs to the reconstruction section. That is how the tests
// add STITCH_MODE and WithXray, so the reconstruction section has to stay last.
QString Project(const QString& ctSection, const QString& reconSection, int count, const QString& extra = QString())
{
    return QStringLiteral("[%1]\n").arg(ctSection) + QString::fromLatin1(kGeometry).arg(count)
           + QStringLiteral("[%1]\n").arg(reconSection) + QLatin1String(kRecon) + extra;
}

TEST_F(CtReconJobTest, FalmeroRunsOnePassOfTheKalsenEntryEvenWithAStitchMode)
{
    for (const char* newRecon : {"0", "1"}) {
        SCOPED_TRACE(newRecon);
        // The record file in the scratch folder outlasts the round and collects one entry per
        // call. Without removing it the second round could count the first round's call as its
        // own.
        QFile::remove(scratch.filePath(QStringLiteral("calls.txt")));
        RecordingReconHost h;
        Library("TeskReconKALSEN32");
        Program(QStringLiteral("FALMERO/FALMERO_CBCT.exe"));
        const bool fresh = QLatin1String(newRecon) == QLatin1String("1");
        // The geometry in the sections NewRecon names; a decoy in the other pair that must not be read.
        const QString ct = fresh ? QStringLiteral("CTsettings") : QStringLiteral("CT settings");
        // Written with a small s on purpose or not, the name still matches "Recon Settings",
        // because section names are looked up without regard to case.
        const QString rc = fresh ? QStringLiteral("ReconSettings") : QStringLiteral("Recon settings");
        const QString decoyCt = fresh ? QStringLiteral("CT settings") : QStringLiteral("CTsettings");
        // For NewRecon=1 the decoy is [CT settings] with DSD=1 and ImageCount=2. Read by mistake,
        // it would show as N=2 and DSD=1 in the record instead of 4 and 600.5.
        WriteProject(QStringLiteral("[Recon]\nNewRecon=%1\n[%2]\nDSD=1\nImageCount=2\n").arg(QLatin1String(newRecon), decoyCt)
                         + Project(ct, rc, 4, QStringLiteral("STITCH_MODE=1\n")),
                     4);
        ASSERT_TRUE(FalmeroCTReconThreadProc(job, h));
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0]["entry"], QStringLiteral("KALSENCTRecon"));
        EXPECT_EQ(calls[0]["mode"], QStringLiteral("0"));
        EXPECT_EQ(calls[0]["stitch"], QStringLiteral("0"));
        EXPECT_EQ(calls[0]["part"], QStringLiteral("0"));
        EXPECT_EQ(calls[0]["N"], QStringLiteral("4"));
        EXPECT_EQ(calls[0]["DSD"], QStringLiteral("600.5"));
        EXPECT_EQ(calls[0]["rNS"], QStringLiteral("512"));
        EXPECT_EQ(calls[0]["mar"], QStringLiteral("1"));
        EXPECT_EQ(calls[0]["proj"], work + QStringLiteral("/proj"));
        EXPECT_EQ(calls[0]["slice"], work + QStringLiteral("/slice"));
        EXPECT_EQ(h.ranges.back(), 100);
        // The library's message, unchanged at level 0.
        EXPECT_TRUE(h.LogAt(0).contains(QStringLiteral("KALSENCTRecon pass 0"))) << h.log.join('|').toStdString();
        // After a successful job the busy flag is still up when the thread procedure returns. The
        // failure tests expect the opposite: there the job itself takes the flag back.
        EXPECT_TRUE(h.ctBusy);
        EXPECT_TRUE(h.Of(QStringLiteral("appbox")).isEmpty());
        // The number in the content shows that copy 3 came from source 3, so the copies were
        // neither shifted nor shuffled.
        EXPECT_EQ(Content(Proj(3)), QByteArray("projection 3"));
        EXPECT_EQ(Content(work + QStringLiteral("/slice/CaptureInfo.ini")),
                  Content(studyFolder + QLatin1Char('/') + kProject + QStringLiteral(".ini")));
    }
}

TEST_F(CtReconJobTest, KalsenWithoutStitchingOnePassAndItsMessageAtLevelTwo)
{
    Library("TeskReconKALSEN32");
    Program(QStringLiteral("KALSEN/KALSENX_CBCT.exe"));  // the second name is enough
    WriteProject(Project(QStringLiteral("CT settings"), QStringLiteral("Recon Settings"), 6), 6);
    job.reconMode = 0;
    ASSERT_TRUE(KalsenCTReconThreadProc(job, host));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["entry"], QStringLiteral("KALSENCTRecon"));
    EXPECT_EQ(calls[0]["stitch"], QStringLiteral("0"));
    EXPECT_EQ(calls[0]["part"], QStringLiteral("0"));
    EXPECT_EQ(calls[0]["mar"], QStringLiteral("0"));
    EXPECT_EQ(calls[0]["N"], QStringLiteral("6"));
    EXPECT_EQ(calls[0]["slice"], work + QStringLiteral("/slice"));
    EXPECT_EQ(host.LogAt(2).filter(QStringLiteral("KALSENCTRecon pass 0")).size(), 1);
    // The capture-info copy goes to the projection folder too.
    EXPECT_TRUE(QFileInfo::exists(work + QStringLiteral("/proj/CaptureInfo.ini")));
    // The bar's range is first the number of projections to copy, here 6, then 100 for the
    // library's progress.
    EXPECT_EQ(host.ranges, (std::vector<int>{6, 100}));
}

TEST_F(CtReconJobTest, KalsenStitchingWithVolumaPresentUsesReconCTAndNumberedSliceFolders)
{
    // Both libraries are installed. With Voluma32 present a stitching KALSEN job calls ReconCT;
    // the next test has the KALSEN library alone and sees KALSENCTRecon with other folder names.
    Library("TeskReconKALSEN32");
    Library("Voluma32");
    Program(QStringLiteral("KALSEN/KALSEN_CBCT.exe"), QStringLiteral("10.0.0.17"));
    WriteProject(Project(QStringLiteral("CT settings"), QStringLiteral("Recon Settings"), 8, QStringLiteral("STITCH_MODE=1\n")), 8);
    ASSERT_TRUE(KalsenCTReconThreadProc(job, host));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    const QString slice = work + QStringLiteral("/slice");
    // Eight projections in two parts make N=4. The first two passes, mode 0 with stitch 1, read
    // proj and write a numbered folder each. The third, mode 2 with stitch 0, reads the slice
    // folder holding both results and writes the merged volume back into it.
    const struct {
        const char *mode, *stitch, *part;
        QString proj, slice;
    } want[] = {{"0", "1", "0", work + QStringLiteral("/proj"), slice + QStringLiteral("/1")},
                {"0", "1", "1", work + QStringLiteral("/proj"), slice + QStringLiteral("/2")},
                {"2", "0", "1", slice, slice}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i]["entry"], QStringLiteral("ReconCT")) << i;
        EXPECT_EQ(calls[i]["mode"], QLatin1String(want[i].mode)) << i;
        EXPECT_EQ(calls[i]["stitch"], QLatin1String(want[i].stitch)) << i;
        EXPECT_EQ(calls[i]["part"], QLatin1String(want[i].part)) << i;
        EXPECT_EQ(calls[i]["partCount"], QStringLiteral("2")) << i;
        EXPECT_EQ(calls[i]["N"], QStringLiteral("4")) << i;
        EXPECT_EQ(calls[i]["proj"], want[i].proj) << i;
        EXPECT_EQ(calls[i]["slice"], want[i].slice) << i;
    }
    // Stitching adds a step to the ranges: 8 for the copies, then 101, and 100 at the end. A
    // single pass goes straight from the copies to 100.
    EXPECT_EQ(host.ranges, (std::vector<int>{8, 101, 100}));
    // The part folders are gone after the merge.
    EXPECT_FALSE(QFileInfo::exists(slice + QStringLiteral("/1")));
    EXPECT_FALSE(QFileInfo::exists(slice + QStringLiteral("/2")));
    EXPECT_TRUE(host.LogAt(2).filter(QStringLiteral("ReconCT pass")).isEmpty());
}

TEST_F(CtReconJobTest, KalsenStitchingWithItsOwnLibraryUsesSliceDownAndUpAndLogsTwice)
{
    // Voluma32 is left out here, and that absence is what selects the KALSEN entry. STITCH_MODE=2
    // still means two parts and a merge for this family, three calls in total, where V-LUMA makes
    // four.
    Library("TeskReconKALSEN32");
    Program(QStringLiteral("KALSEN/KALSEN_CBCT.exe"));
    WriteProject(Project(QStringLiteral("CT settings"), QStringLiteral("Recon Settings"), 8, QStringLiteral("STITCH_MODE=2\n")), 8);
    ASSERT_TRUE(KalsenCTReconThreadProc(job, host));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    const QString slice = work + QStringLiteral("/slice");
    // Mode, stitch and part are joined into one text to compare them together: "010" is mode 0,
    // stitch 1, part 0, and "201" below is the merge with mode 2, stitch 0, part 1.
    EXPECT_EQ(calls[0]["mode"] + calls[0]["stitch"] + calls[0]["part"], QStringLiteral("010"));
    EXPECT_EQ(calls[0]["slice"], slice + QStringLiteral("/SliceDown"));
    EXPECT_EQ(calls[1]["mode"] + calls[1]["stitch"] + calls[1]["part"], QStringLiteral("011"));
    EXPECT_EQ(calls[1]["slice"], slice + QStringLiteral("/SliceUp"));
    EXPECT_EQ(calls[2]["mode"] + calls[2]["stitch"] + calls[2]["part"], QStringLiteral("201"));
    EXPECT_EQ(calls[2]["proj"], slice);
    EXPECT_EQ(calls[2]["slice"], slice);
    for (const Call& c : calls)
        EXPECT_EQ(c["entry"], QStringLiteral("KALSENCTRecon"));
    // The message kept through the passes, logged after the first and the second.
    EXPECT_EQ(host.LogAt(2).filter(QRegularExpression(QStringLiteral("^KALSENCTRecon pass 0$"))).size(), 2)
        << host.log.join('|').toStdString();
    EXPECT_FALSE(QFileInfo::exists(slice + QStringLiteral("/SliceDown")));
    EXPECT_FALSE(QFileInfo::exists(slice + QStringLiteral("/SliceUp")));
}

TEST_F(CtReconJobTest, VLumaStitchModesAndWithXrayDecidePassesFlagsAndFolders)
{
    // One expected library call. The proj and slice paths are relative to the work folder, which
    // is put in front when they are compared.
    struct Pass {
        const char *mode, *stitch, *part, *partCount, *proj, *slice;
    };
    // Twelve projections give N of 12, 6, 4 and 12 for modes 0 to 3; mode 3 makes two full passes.
    // The first pass has part 0 and partCount 0. WithXray swaps the part numbers of the later
    // ones: in mode 2 they are 1 then 0 without it, 0 then 1 with it. The merge repeats the part
    // number of the pass just before it. In mode 3 partCount stays 0 throughout.
    const struct {
        int stitchMode, withXray, n;
        std::vector<Pass> passes;
    } cases[] = {
        {0, 0, 12, {{"0", "0", "0", "0", "proj", "slice"}}},
        {1, 0, 6, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "1", "2", "proj", "slice/2"},
                   {"2", "0", "1", "2", "slice", "slice"}}},
        {1, 1, 6, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "0", "2", "proj", "slice/2"},
                   {"2", "0", "0", "2", "slice", "slice"}}},
        {2, 0, 4, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "1", "3", "proj", "slice/2"},
                   {"0", "1", "0", "3", "proj/3", "slice/3"}, {"2", "0", "0", "3", "slice", "slice"}}},
        {2, 1, 4, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "0", "3", "proj", "slice/2"},
                   {"0", "1", "1", "3", "proj/3", "slice/3"}, {"2", "0", "1", "3", "slice", "slice"}}},
        {3, 0, 12, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "1", "0", "proj", "slice/2"},
                    {"2", "0", "1", "0", "slice", "slice"}}},
        {3, 1, 12, {{"0", "1", "0", "0", "proj", "slice/1"}, {"0", "1", "0", "0", "proj", "slice/2"},
                    {"2", "0", "0", "0", "slice", "slice"}}},
    };
    Library("Voluma32");
    Program(QStringLiteral("V-LUMA/VLUMA_CBCT.exe"), QStringLiteral("10.0.0.17"));  // no renaming
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "STITCH_MODE " << c.stitchMode << " WithXray " << c.withXray);
        QFile::remove(scratch.filePath(QStringLiteral("calls.txt")));
        // Mode 2 moves files into proj/3, so the work folder is emptied before each case.
        // Otherwise files left by one stitch mode could satisfy or break the checks of the next.
        QDir(work).removeRecursively();
        RecordingReconHost h;
        WriteProject(Project(QStringLiteral("CTSettings"), QStringLiteral("ReconSettings"), 12,
                             QStringLiteral("STITCH_MODE=%1\nWithXray=%2\n").arg(c.stitchMode).arg(c.withXray)),
                     12);
        ASSERT_TRUE(VLumaCTReconThreadProc(job, h));
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), c.passes.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            const Pass& p = c.passes[i];
            EXPECT_EQ(calls[i]["entry"], QStringLiteral("ReconCT")) << i;
            EXPECT_EQ(calls[i]["mode"], QLatin1String(p.mode)) << i;
            EXPECT_EQ(calls[i]["stitch"], QLatin1String(p.stitch)) << i;
            EXPECT_EQ(calls[i]["part"], QLatin1String(p.part)) << i;
            EXPECT_EQ(calls[i]["partCount"], QLatin1String(p.partCount)) << i;
            EXPECT_EQ(calls[i]["N"], QString::number(c.n)) << i;
            EXPECT_EQ(calls[i]["proj"], work + QLatin1Char('/') + QLatin1String(p.proj)) << i;
            EXPECT_EQ(calls[i]["slice"], work + QLatin1Char('/') + QLatin1String(p.slice)) << i;
        }
        EXPECT_EQ(h.ranges.back(), 100);
        EXPECT_EQ(h.ranges[1], c.stitchMode == 0 ? 100 : 101);
        if (c.stitchMode == 2) {
            // The last third moved into proj/3 under its own numbers.
            for (int i = 0; i < c.n; ++i) {
                // With n=4 and i=1, proj/3/0001.raw must hold "projection 9" and proj/0009.raw
                // must be gone: the files are moved, not copied, and numbered again from 0.
                EXPECT_EQ(Content(work + QString::asprintf("/proj/3/%04d.raw", i)),
                          QByteArray("projection ") + QByteArray::number(2 * c.n + i));
                EXPECT_FALSE(QFileInfo::exists(Proj(2 * c.n + i)));
            }
        }
        for (const char* part : {"/slice/1", "/slice/2", "/slice/3"})
            EXPECT_FALSE(QFileInfo::exists(work + QLatin1String(part))) << part;
    }
}

TEST_F(CtReconJobTest, TheProjectsGeometryArrivesInTheRecord)
{
    Library("Voluma32");
    WriteProject(Project(QStringLiteral("ctsettings"), QStringLiteral("RECONSETTINGS"), 3), 3);  // names as any case
    for (int mar : {1, 0}) {
        SCOPED_TRACE(mar);
        QFile::remove(scratch.filePath(QStringLiteral("calls.txt")));
        job.reconMode = mar;
        RecordingReconHost h;
        ASSERT_TRUE(ArcZCTReconThreadProc(job, h));
        const auto calls = Calls();
        ASSERT_EQ(calls.size(), 1u);
        const Call& c = calls[0];
        // The numbers pass through float and are recorded with nine significant digits, which is
        // why 0.2 comes back as 0.200000003 and 0.3 as 0.300000012. Values a float holds exactly,
        // such as 600.5, come back as written.
        const std::pair<const char*, const char*> want[] = {
            {"DSD", "600.5"},        {"DSO", "400.25"},    {"rNS", "512"},       {"rNT", "400"},
            {"rOffsetS", "1.5"},     {"rOffsetT", "-2.5"}, {"Voxel_Pitch", "0.200000003"},
            {"Volume_Y", "320"},     {"Volume_Z", "256"},  {"Voxel_X", "0.300000012"},
            {"rOffsetX", "4"},       {"rOffsetY", "5"},    {"rOffsetZ", "6"},    {"StitchParameter", "7.75"},
            {"AngleStep", "0.5"},    {"shortScan", "1"},   {"N", "3"},           {"last", "0"},
            {"partCount", "0"},      {"stitch", "0"},
        };
        for (const auto& [key, value] : want)
            EXPECT_EQ(c[QLatin1String(key)], QLatin1String(value)) << key;
        // The mode is not part of the project INI. It comes from the job, where the dialog's
        // answer is put, and has to arrive unchanged for both values.
        EXPECT_EQ(c["mar"], QString::number(mar));
        EXPECT_EQ(c["info"], work + QStringLiteral("/slice/CaptureInfo.ini"));
    }
}

TEST_F(CtReconJobTest, TheSecondPassTakesTheSecondHalfOnlyFromNewerPrograms)
{
    // The cases lie on both sides of the version rule, checked here through a program file instead
    // of by direct call. The empty version stands for a program whose version cannot be read: the
    // job logs that, carries on and does not rename.
    const struct {
        const char* version;
        bool rename;
    } cases[] = {{"9.9.9.99", false}, {"10.0.0.17", false}, {"10.0.0.18", true},
                 {"10.0.1.0", true},  {"10.5.0.0", false},  {"11.0.0.0", true}, {"", false}};
    Library("Voluma32");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        // A renaming case leaves its first four files with the contents of the last four, so every
        // case has to start from an empty work folder.
        QDir(work).removeRecursively();
        Program(QStringLiteral("V-LUMA/VLUMA_CBCT.exe"), QLatin1String(c.version));
        RecordingReconHost h;
        WriteProject(Project(QStringLiteral("CTSettings"), QStringLiteral("ReconSettings"), 8, QStringLiteral("STITCH_MODE=1\n")), 8);
        ASSERT_TRUE(VLumaCTReconThreadProc(job, h));
        // N = 4: renamed, 0..3 hold what was copied as 4..7 and 4..7 are gone.
        for (int i = 0; i < 4; ++i) {
            // For i=0 with renaming, 0000.raw holds "projection 4" and 0004.raw no longer exists.
            // The first pass must be over by then, because the renaming replaces the projections
            // it read.
            EXPECT_EQ(Content(Proj(i)), QByteArray("projection ") + QByteArray::number(c.rename ? 4 + i : i)) << i;
            EXPECT_EQ(QFileInfo::exists(Proj(4 + i)), !c.rename) << i;
        }
        if (QLatin1String(c.version).isEmpty()) {
            EXPECT_FALSE(h.LogAt(2).filter(QStringLiteral("no version")).isEmpty());
        }
    }
}

TEST_F(CtReconJobTest, AMissingImageCountCopiesNothingAndUsesTheFamilyDefault)
{
    // The last column is N as the library receives it, already per pass: 720 without stitching,
    // and less by an amount that depends on family and mode. ARC-Z shares the defaults of V-LUMA,
    // while KALSEN has 540 for two parts where V-LUMA has 300.
    const struct {
        CtReconEngine engine;
        const char* ct;
        const char* recon;
        const char* extra;
        int n;
    } cases[] = {
        {CtReconEngine::VLuma, "CTSettings", "ReconSettings", "", 720},
        {CtReconEngine::VLuma, "CTSettings", "ReconSettings", "STITCH_MODE=1\n", 300},
        {CtReconEngine::ArcZ, "CTSettings", "ReconSettings", "STITCH_MODE=2\n", 200},
        {CtReconEngine::VLuma, "CTSettings", "ReconSettings", "STITCH_MODE=3\n", 600},
        {CtReconEngine::Kalsen, "CT settings", "Recon Settings", "STITCH_MODE=1\n", 540},
        {CtReconEngine::Falmero, "CT settings", "Recon Settings", "", 720},
    };
    Library("Voluma32");
    Library("TeskReconKALSEN32");
    Program(QStringLiteral("FALMERO/FALMERO_CBCT.exe"));
    Program(QStringLiteral("KALSEN/KALSEN_CBCT.exe"));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.engine) << " " << c.extra);
        QFile::remove(scratch.filePath(QStringLiteral("calls.txt")));
        QDir(work).removeRecursively();
        RecordingReconHost h;
        // Both sections exist but ImageCount is absent and no raw file is written. A missing count
        // is not an error: the bar gets range 0 and takes no step, and the library is called all
        // the same.
        WriteProject(QStringLiteral("[%1]\nDSD=1\n[%2]\n%3").arg(QLatin1String(c.ct), QLatin1String(c.recon), QLatin1String(c.extra)), 0);
        ASSERT_TRUE(ctrecon::RunCTRecon(c.engine, job, h));
        EXPECT_EQ(h.ranges.front(), 0);
        EXPECT_EQ(h.steps, 0);
        EXPECT_TRUE(QDir(work + QStringLiteral("/proj")).entryList({QStringLiteral("*.raw")}, QDir::Files).isEmpty());
        const auto calls = Calls();
        // The stitching cases record several calls. The first is enough here, since N is what this
        // test is about.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0]["N"], QString::number(c.n));
    }
}

TEST_F(CtReconJobTest, AnUnknownStorageFindsNoProjectAndSaysSoOnThePanel)
{
    Library("Voluma32");
    WriteProject(Project(QStringLiteral("CTSettings"), QStringLiteral("ReconSettings"), 2), 2);
    // The project does exist on disk under the main root. What cannot be resolved is storage 7, so
    // the job must stop before it looks into the wrong folder.
    job.record.STORAGE_NUM = QStringLiteral("7");
    EXPECT_FALSE(VLumaCTReconThreadProc(job, host));
    // This failure is reported through the panel's box with a caption, whereas copy and library
    // failures go to the application's box.
    EXPECT_EQ(host.Of(QStringLiteral("panelbox")), QStringList{GetMultiString(19, 80)});
    EXPECT_EQ(host.panelCaptions, QStringList{GetMultiString(20, 3)});
    // The strip has to be hidden before the message appears, so the order of the events matters
    // and not just the final state.
    EXPECT_LT(host.IndexOf(QStringLiteral("strip:hide")), host.IndexOfPrefix(QStringLiteral("panelbox:")));
    EXPECT_FALSE(host.stripShown);
    EXPECT_FALSE(host.ctBusy);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(CtReconJobTest, AProjectionNotCopiedEndsEveryFamilyBeforeTheLibrary)
{
    Library("Voluma32");
    Library("TeskReconKALSEN32");
    Program(QStringLiteral("FALMERO/FALMERO_CBCT.exe"));
    Program(QStringLiteral("KALSEN/KALSEN_CBCT.exe"));
    for (CtReconEngine engine : {CtReconEngine::Falmero, CtReconEngine::Kalsen, CtReconEngine::VLuma, CtReconEngine::ArcZ}) {
        SCOPED_TRACE(int(engine));
        QDir(work).removeRecursively();
        const bool fixedNames = engine == CtReconEngine::VLuma || engine == CtReconEngine::ArcZ;
        // Rewriting the project in every round also brings back the raw file that the previous
        // round removed.
        WriteProject(Project(fixedNames ? QStringLiteral("CTSettings") : QStringLiteral("CT settings"),
                             fixedNames ? QStringLiteral("ReconSettings") : QStringLiteral("Recon Settings"), 5),
                     5);
        // The last projection is missing: four of five copied.
        ASSERT_TRUE(QFile::remove(studyFolder + QLatin1Char('/') + kProject + QStringLiteral("_0004.raw")));
        RecordingReconHost h;
        EXPECT_FALSE(ctrecon::RunCTRecon(engine, job, h));
        EXPECT_EQ(h.Of(QStringLiteral("appbox")), QStringList{QStringLiteral("RawImage Copy error")});
        EXPECT_EQ(h.steps, 5);  // every attempt steps the bar
        EXPECT_LT(h.IndexOf(QStringLiteral("strip:hide")), h.IndexOfPrefix(QStringLiteral("appbox:")));
        EXPECT_FALSE(h.ctBusy);
        EXPECT_TRUE(Calls().empty());
        // No event raises the busy flag, since the copying fails before the job reaches the
        // library. In the next test the flag does go up and has to be lowered again.
        EXPECT_TRUE(h.Of(QStringLiteral("ctbusy")).filter(QStringLiteral("1")).isEmpty());
    }
}

TEST_F(CtReconJobTest, FailedBindingsAndPassesGiveTheStripAndFlagBackAndReleaseTheLibrary)
{
    // One way to fail. The arrange step runs after the round's clean-up and installs what the case
    // needs, box is the single message expected, and calls tells how far the job got: 0 means the
    // library was never entered, 1 that its first pass ran and failed.
    struct Case {
        const char* name;
        CtReconEngine engine;
        std::function<void()> arrange;
        QString box;
        int calls;
    };
    const QString failed = GetMultiString(20, 35);
    const Case cases[] = {
        {"no Voluma32 for V-LUMA", CtReconEngine::VLuma, [] {}, failed, 0},
        {"no library for FALMERO", CtReconEngine::Falmero, [] {}, QStringLiteral("TeskReconKALSEN32.dll file does not exist"), 0},
        {"no library for KALSEN", CtReconEngine::Kalsen, [] {}, QStringLiteral("TeskReconKALSEN32.dll file does not exist"), 0},
        {"no entry", CtReconEngine::ArcZ, [this] { Library("TeskReconBREVON", "Voluma32.so"); }, failed, 0},
        {"result 0", CtReconEngine::VLuma, [this] { Library("Voluma32"); result.Set(QStringLiteral("0")); }, failed, 1},
        {"KALSEN pass fails", CtReconEngine::Kalsen,
         [this] {
             Library("TeskReconKALSEN32");
             qputenv("TZ_RECON_FAIL_KALSENCTRECON", "1");
         },
         failed, 1},
        {"no FALMERO program", CtReconEngine::Falmero, [this] { Library("TeskReconKALSEN32"); },
         QStringLiteral("ReconCT file does not exist."), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(scratch.filePath(QStringLiteral("calls.txt")));
        // Each round starts without libraries, without the FALMERO program and with the failure
        // switches cleared, so that a case fails for its own reason and not for one left by an
        // earlier case.
        for (const char* lib : {"Voluma32.so", "TeskReconKALSEN32.so"})
            QFile::remove(home.filePath(QLatin1String(lib)));
        QDir(home.filePath(QStringLiteral("FALMERO"))).removeRecursively();
        result.Unset();
        qunsetenv("TZ_RECON_FAIL_KALSENCTRECON");
        Program(QStringLiteral("KALSEN/KALSEN_CBCT.exe"));
        // The last case needs the library in place and the program missing, so the program file is
        // withheld for it alone. The other FALMERO case has the program and lacks the library.
        if (QLatin1String(c.name) != QLatin1String("no FALMERO program"))
            Program(QStringLiteral("FALMERO/FALMERO_CBCT.exe"));
        c.arrange();
        const bool fixedNames = c.engine == CtReconEngine::VLuma || c.engine == CtReconEngine::ArcZ;
        WriteProject(Project(fixedNames ? QStringLiteral("CTSettings") : QStringLiteral("CT settings"),
                             fixedNames ? QStringLiteral("ReconSettings") : QStringLiteral("Recon Settings"), 2),
                     2);
        RecordingReconHost h;
        EXPECT_FALSE(ctrecon::RunCTRecon(c.engine, job, h));
        EXPECT_EQ(h.Of(QStringLiteral("appbox")), QStringList{c.box});
        EXPECT_EQ(int(Calls().size()), c.calls);
        // The flag was set for the library's time and is given back, the strip hidden, both before the box.
        EXPECT_FALSE(h.ctBusy);
        EXPECT_FALSE(h.stripShown);
        const int box = h.IndexOfPrefix(QStringLiteral("appbox:"));
        // The host keeps its events in order, so a smaller index means an earlier event. The last
        // lowering of the flag is compared, as the flag may change more than once during a run.
        EXPECT_LT(h.events.lastIndexOf(QStringLiteral("ctbusy:0")), box);
        EXPECT_LT(h.events.lastIndexOf(QStringLiteral("strip:hide")), box);
        // A library still mapped after a failure would have been left loaded by the job. The next
        // round puts another file under the same name, so an old copy in memory could answer in
        // its place.
        for (const char* lib : {"Voluma32.so", "TeskReconKALSEN32.so"})
            EXPECT_FALSE(recontest::IsMapped(home.filePath(QLatin1String(lib)))) << lib;
    }
    // qputenv changes the whole process. Left set, the variable would make the KALSEN passes of
    // later tests fail.
    qunsetenv("TZ_RECON_FAIL_KALSENCTRECON");
}

// ---- the dialog ----

QPushButton* Button(CKalsenCTReconDlg& dlg, const char* id)
{
    // The object names are the controls' numbers as text. An unknown name gives null, and the
    // callers use the result directly, so pass ids that the dialog has.
    return dlg.findChild<QPushButton*>(QLatin1String(id));
}

TEST(CKalsenCTReconDlgTest, KeysDoNotCloseItAndItsButtonsAnswer)
{
    TestApp();
    // Both 1140 and 1141 end the dialog with 1 and differ in the mode they leave, 1 or 0. Button 3
    // ends it with 2, and its -1 means that the mode is not compared.
    const struct {
        const char* button;
        int result, mode;
    } cases[] = {{"1140", 1, 1}, {"1141", 1, 0}, {"3", 2, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        CKalsenCTReconDlg dlg;
        // Starting from -1, a value neither button sets, proves that the 0 after 1141 was written
        // by the click and is not a default.
        dlg.m_nReconMode = -1;
        bool keysLeftItOpen = false, clickClosedIt = false;
        QString title, yes;
        // DoModal blocks until the dialog ends, so the steps are queued beforehand and run once
        // its event loop turns. They store what they see in locals, which are checked after
        // DoModal has returned.
        QTimer::singleShot(0, &dlg, [&] {
            title = dlg.windowTitle();
            yes = Button(dlg, "1140")->text();
            // The keys go to the dialog itself and also to two of its buttons, because a focused
            // button can react to Enter where the dialog ignores it.
            for (QWidget* target : {static_cast<QWidget*>(&dlg), static_cast<QWidget*>(Button(dlg, "1140")),
                                    static_cast<QWidget*>(Button(dlg, "3"))}) {
                for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape, Qt::Key_Alt})
                    QTest::keyClick(target, key);
            }
            keysLeftItOpen = dlg.isVisible();
            QTest::mouseClick(Button(dlg, c.button), Qt::LeftButton);
            clickClosedIt = !dlg.isVisible();
            if (dlg.isVisible())
                dlg.done(99);  // the button did not close it: the result below tells
        });
        const int result = dlg.DoModal();
        EXPECT_TRUE(keysLeftItOpen);
        EXPECT_TRUE(clickClosedIt);
        EXPECT_EQ(result, c.result);
        if (c.mode >= 0) {
            EXPECT_EQ(dlg.m_nReconMode, c.mode);
        }
        EXPECT_EQ(title, GetMultiString(9, 0));
        EXPECT_EQ(yes, GetMultiString(9, 3));
    }
}

TEST(CKalsenCTReconDlgTest, TheCloseBoxCancels)
{
    TestApp();
    CKalsenCTReconDlg dlg;
    // Closing the window gives 2, the same result as button 3, so callers need not tell the two
    // apart.
    QTimer::singleShot(0, &dlg, [&] { dlg.close(); });
    EXPECT_EQ(dlg.DoModal(), 2);
}

} // namespace
