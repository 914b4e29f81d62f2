// The script-driven viewer launchers: the reading and output scripts byte for byte, the command line as an argument
// vector, the stops, and the stand-in viewers started for real.
#include "common/EnvVar.h"
#include "External3DTestCommon.h"
#include "ScriptTexts.h"

#include "common/StandIns.h"
#include "common/TestApp.h"

#include "AppConfig.h"
#include "ExternalMessages.h"
#include "ViewerLaunch.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace scripts;

// The Windows form of the face folder: TempDown as C:\TZ\TempDown plus the FILE_PATH of Face().
// The expected script texts need this form, while checks on disk pass it through tz::ToNativePath
// first.
const QByteArray kFace = "C:\\TZ\\TempDown\\P1\\20240102\\FACE\\";

// The frame around each expected reading script. Only the count lines differ by kind: kind 2 has
// the bare number, kind 0 has three named lines, and kinds 8 and 9 add a TRD line. The file lines
// must bring their own line ends, and the closing separator is appended as it is, outside Lines.
QByteArray Reading(const QByteArray& counts, const QByteArray& files)
{
    return Lines({kSep, "CMV_ScriptReading_Type001", kSep}) + counts + Lines({kSep, "Filepath "}) + files + kSep;
}

IMAGE_TABLE Face() { return Record("10", "1.2.3", "FACE_1", "P1\\20240102\\FACE\\", "1"); }

// Picks the launcher under test. The tables pair Script with kinds 0 to 2, Tesk3D with kind 8 and
// Face with kind 9.
enum class Launcher { Script, Tesk3D, Face };

// Gives each test a job with three configured viewers, a CT as both the chosen image and the only
// list row, and a host that records starts, boxes, waits and log lines. The tests change the job,
// launch, then compare the record and the files below TempDown.
class ViewerLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        job = e3d::MakeJob(home.path(), home.filePath(QStringLiteral("store")));
        tempDown = home.filePath(QStringLiteral("drives/C/TZ/TempDown"));
        job.cfg.m_strLocalTempDownPath = tempDown;
        job.cfg.m_str3DViewerOutput = tempDown;
        // The OnDemand3D entry is not the first: the launchers look the kind up.
        e3d::SetViewers(job, {{QStringLiteral("C:\\Xelis\\Xelis.exe"), QString()},
                              {QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp.exe"), kOnDemandModule},
                              {QStringLiteral("C:\\Tesk3D\\Tesk3D.exe"), kTeskModule}});
        job.image = Ct();
        job.imageList = {job.image};
    }

    // A fresh job over an empty TempDown, for each case of a table.
    void Reset()
    {
        // SetUp does not empty TempDown, so the scripts of the previous row would be counted by
        // TempDownFiles. The new host drops the old starts and boxes. The home itself stays, and
        // with it the ini values and stored files.
        QDir(tempDown).removeRecursively();
        SetUp();
        host = std::make_unique<e3d::RecordingHost>();
    }

    // Calls the chosen launcher with the current job and host. The host is looked up at each call,
    // so the one Reset put in place is used.
    bool Launch(Launcher which, int kind, bool import, const QString& module)
    {
        switch (which) {
        case Launcher::Script: return LaunchScriptViewer(job, *host, module, kind, import);
        case Launcher::Tesk3D: return LaunchTesk3DViewer(job, *host, module, kind, import);
        case Launcher::Face: return LaunchTesk3DFaceViewer(job, *host, module, kind, import);
        }
        // Reached only by a value outside the enum, since each case returns.
        return false;
    }

    QString Native(const char* windows) const { return tz::ToNativePath(QLatin1String(windows)); }

    // Every file below TempDown, relative.
    QStringList TempDownFiles() const
    {
        QStringList out;
        const QDir base(tempDown);
        // A std::function because the lambda calls itself. It descends into folders but lists only
        // files, so an empty folder left by a launcher does not show up here. NoDotAndDotDot keeps
        // the walk from going round in circles or climbing out of TempDown.
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (fi.isDir())
                    walk(fi.filePath());
                else
                    out << base.relativeFilePath(fi.filePath());
            }
        };
        walk(tempDown);
        return out;
    }

    // Kept for the whole test, also across Reset, so an ini value set for one table row is still
    // there for the next unless it is written again.
    ProgramHome home;
    JOB3D_CONTEXT job;
    // Held by pointer so that a test can swap in an empty recorder halfway. Counts of starts,
    // boxes and waits add up until that happens.
    std::unique_ptr<e3d::RecordingHost> host = std::make_unique<e3d::RecordingHost>();
    QString tempDown;
};

// One launch and all it must leave behind: both script texts, the program and its arguments. The
// setup runs on a freshly reset job, and the placeholders in args are filled in after the launch,
// because the script names hold the time.
struct Golden {
    const char* name;
    Launcher launcher;
    int kind;
    bool import;
    bool loadingDialogOff;
    std::function<void(JOB3D_CONTEXT&)> setup;
    QByteArray folder;   // where the scripts lie (Windows form)
    QByteArray reading;
    QByteArray output;   // empty: no output script
    const char* program; // configured path
    QString module;
    QStringList args;    // "<R>" and "<O>" stand for the scripts
};

TEST_F(ViewerLaunchTest, ScriptsAndCommandLinesByteForByte)
{
    // Slice names count from 0000 with four digits, so an IMAGE_NUM of 3 ends at CT_1_0002.dcm.
    const QByteArray slices = kCt + "CT_1_0000.dcm\r\n" + kCt + "CT_1_0001.dcm\r\n" + kCt + "CT_1_0002.dcm\r\n";
    const QByteArray onDemandCounts = Lines({"NUMIMAGES 3", "DOIMPORT 0", "DELETEORIGINAL 0"});
    // Rows without changes still need a callable, because the loop calls setup without a check and
    // an empty std::function would throw.
    const auto none = [](JOB3D_CONTEXT&) {};
    // The project row is the chosen image, but the volume comes from the list: CT_9 is skipped for
    // its study and CT_2 for coming later. CT_1 has 2 slices, so the reading lists CT_1_0000,
    // CT_1_0001 and then CT_1.dcm, three files in all, which is why NUMIMAGES is 3 here too.
    const auto project = [](JOB3D_CONTEXT& j) {
        j.image = Record("02", "1.2.3", "PRJ_1", "P1\\20240102\\PRJ\\", "1");
        // The first CT of the study gives the volume, whatever else the list holds.
        j.imageList = {Record("01", "9.9.9", "CT_9", "P1\\20230101\\CT\\", "7"),
                       Record("01", "1.2.3", "CT_1", "P1\\20240102\\CT\\", "2"),
                       Record("01", "1.2.3", "CT_2", "P1\\20240102\\CT2\\", "5"), j.image};
    };
    const QString od = kOnDemandModule;
    const char* onDemand = "C:\\OnDemand3D\\OnDemand3DApp.exe";
    const char* tesk3d = "C:\\Tesk3D\\Tesk3D.exe";
    const QByteArray importCounts = Lines({"NUMIMAGES 3", "DOIMPORT 1", "DELETEORIGINAL 0"});
    // The rows fix these rules: importing leaves out the output script and "/out:";
    // "/noloadingdialog" goes just before "/module:", but not for kind 2, which ends with
    // "/mailslot:XELIS" instead; an empty module still gives a bare "/module:". A count of "abc"
    // is copied into the script as text and lists no files.
    const Golden cases[] = {
        {"kind 0", Launcher::Script, 0, false, false, none, kCt, Reading(onDemandCounts, slices),
         Output("BMP,PROJECT"), onDemand, od, {"/read:<R>", "/out:<O>", "/module:" + od}},
        {"kind 0 importing", Launcher::Script, 0, true, false, none, kCt, Reading(importCounts, slices), {}, onDemand,
         od, {"/read:<R>", "/module:" + od}},
        {"kind 0, no loading dialog", Launcher::Script, 0, false, true, none, kCt, Reading(onDemandCounts, slices),
         Output("BMP,PROJECT"), onDemand, od, {"/read:<R>", "/out:<O>", "/noloadingdialog", "/module:" + od}},
        {"kind 0 importing, no loading dialog", Launcher::Script, 0, true, true, none, kCt,
         Reading(importCounts, slices), {}, onDemand, od, {"/read:<R>", "/noloadingdialog", "/module:" + od}},
        {"kind 1 opens the kind-0 program, empty module", Launcher::Script, 1, false, false, none, kCt,
         Reading(onDemandCounts, slices), Output("BMP,PROJECT"), onDemand, QString(),
         {"/read:<R>", "/out:<O>", "/module:"}},
        {"kind 2 ignores the loading dialog key", Launcher::Script, 2, false, true, none, kCt,
         Reading(Lines({"3"}), slices), Output("BMP"), "C:\\Xelis\\Xelis.exe", kXelisModule,
         {"/read:<R>", "/out:<O>", "/module:" + kXelisModule, "/mailslot:XELIS"}},
        {"project record", Launcher::Script, 0, false, false, project, kCt,
         Reading(onDemandCounts, kCt + "CT_1_0000.dcm\r\n" + kCt + "CT_1_0001.dcm\r\n" + kCt + "CT_1.dcm\r\n"),
         Output("BMP,PROJECT"), onDemand, od, {"/read:<R>", "/out:<O>", "/module:" + od}},
        {"a count that is no number", Launcher::Script, 0, false, false,
         [](JOB3D_CONTEXT& j) { j.image.IMAGE_NUM = j.imageList[0].IMAGE_NUM = QStringLiteral("abc"); }, kCt,
         Reading(Lines({"NUMIMAGES abc", "DOIMPORT 0", "DELETEORIGINAL 0"}), {}), Output("BMP,PROJECT"), onDemand, od,
         {"/read:<R>", "/out:<O>", "/module:" + od}},
        {"kind 8 without a face", Launcher::Tesk3D, 8, false, false, none, kCt,
         Reading(Lines({"NUMIMAGES 3", "DOIMPORT 0", "DELETEORIGINAL 0", "TRD 0"}), slices), Output("BMP,PROJECT"),
         tesk3d, kTeskModule, {"/read:<R>", "/out:<O>", "/module:" + kTeskModule}},
        {"kind 8 importing with a face", Launcher::Tesk3D, 8, true, false,
         [](JOB3D_CONTEXT& j) { j.faceFileName = QStringLiteral("FACE_1"); }, kCt,
         Reading(Lines({"NUMIMAGES 3", "DOIMPORT 1", "DELETEORIGINAL 0", "TRD 1"}), slices + kCt + "FACE_1.trd\r\n"),
         {}, tesk3d, kTeskModule, {"/read:<R>", "/module:" + kTeskModule}},
        {"kind 9", Launcher::Face, 9, false, true,
         [](JOB3D_CONTEXT& j) {
             // FACE_9 comes first in the list but belongs to study 9.9.9, so the launcher must
             // match the study to reach FACE_1. The script then names that one .trd file and no CT
             // slices.
             j.image = Face();
             j.imageList = {Ct(), Record("10", "9.9.9", "FACE_9", "P1\\20230101\\FACE\\", "1"), Face()};
         },
         kFace, Reading(Lines({"NUMIMAGES 1", "DOIMPORT 0", "DELETEORIGINAL 0", "TRD 2"}), kFace + "FACE_1.trd\r\n"),
         Output("BMP,PROJECT"), tesk3d, kTeskModule,
         {"/read:<R>", "/out:<O>", "/noloadingdialog", "/module:" + kTeskModule}},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // Written for each row, also as "1", because the home outlives Reset and an earlier row
        // may have left "0".
        home.Set(QStringLiteral("3D"), QStringLiteral("OndemandLoadingDialog"),
                 c.loadingDialogOff ? QStringLiteral("0") : QStringLiteral("1"));
        // Must follow Reset, which rebuilds the job and would undo the row's changes.
        c.setup(job);
        // The launcher reads the clock itself, so the time in the script name is only known to lie
        // between these two readings.
        const QTime before = QTime::currentTime();
        ASSERT_TRUE(Launch(c.launcher, c.kind, c.import, c.module));
        const QTime after = QTime::currentTime();
        EXPECT_TRUE(host->m_boxes.empty());
        ASSERT_EQ(host->m_starts.size(), 1u);
        const e3d::ProgramStart& start = host->m_starts[0];
        EXPECT_EQ(start.program, tz::ToNativePath(QLatin1String(c.program)));
        EXPECT_TRUE(start.workDir.isEmpty());
        ASSERT_FALSE(start.args.isEmpty());

        // R: the folder, the patient ID, "-", hour, second and minute, ".txt".
        const QString readArg = start.args[0];
        const QRegularExpression pattern(QStringLiteral("^/read:") +
                                         QRegularExpression::escape(QString::fromLatin1(c.folder)) +
                                         QStringLiteral("P1-(\\d\\d)(\\d\\d)(\\d\\d)\\.txt$"));
        const QRegularExpressionMatch m = pattern.match(readArg);
        ASSERT_TRUE(m.hasMatch()) << readArg.toStdString();
        // Compared only when no minute passed during the launch; from 10:59:59 to 11:00:00 either
        // value would be right. The name puts the second in the middle: 14:05:09 gives
        // P1-140905.txt, so group 3 is the minute. The second may differ by one and is left
        // unchecked.
        if (before.hour() == after.hour() && before.minute() == after.minute()) {
            EXPECT_EQ(m.captured(1).toInt(), before.hour());
            EXPECT_EQ(m.captured(3).toInt(), before.minute());
        }
        // Six characters for "/read:". The output name is made from the reading name by replacing
        // ".txt": P1-140905.txt gives P1-140905_out.txt. It is worked out for importing rows as
        // well, to show that no such file exists.
        const QString reading = readArg.mid(6);
        const QString output = reading.chopped(4) + QStringLiteral("_out.txt");
        QStringList expected = c.args;
        // Works on the list in place and returns it, hence the chain. The QString overload
        // replaces plain text, so the backslashes in the paths have no special meaning.
        expected.replaceInStrings(QStringLiteral("<R>"), reading).replaceInStrings(QStringLiteral("<O>"), output);
        EXPECT_EQ(start.args, expected);

        EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(reading)), c.reading);
        if (c.output.isEmpty()) {
            EXPECT_FALSE(QFileInfo::exists(tz::ToNativePath(output)));
        } else {
            EXPECT_EQ(e3d::FileBytes(tz::ToNativePath(output)), c.output);
        }
        // Counts everything below TempDown, so a stray extra file fails the row. The face rows add
        // nothing to the count, because no .trd file is in storage to be copied.
        EXPECT_EQ(TempDownFiles().size(), c.output.isEmpty() ? 1 : 2);
        if (c.launcher != Launcher::Script) {
            // A launch that succeeds uses up the chosen face, so it cannot slip into the next one.
            // The importing kind 8 row is the one that sets it beforehand.
            EXPECT_TRUE(job.faceFileName.isEmpty());
        }
        // Only the kind 8 launcher opens the waiting window, once. Face mode starts the same
        // program without it.
        EXPECT_EQ(host->m_waits, c.launcher == Launcher::Tesk3D ? 1 : 0);
    }
}

TEST_F(ViewerLaunchTest, RecordAsIsStandsInForTheVolumeOnce)
{
    // The bridge's CT, not in the panel's list.
    job.imageList.clear();
    // With the list empty, the launch can succeed only through the record itself.
    job.useImageAsIs = true;
    ASSERT_TRUE(LaunchScriptViewer(job, *host, kOnDemandModule, 0, false));
    EXPECT_FALSE(job.useImageAsIs);
    ASSERT_EQ(host->m_starts.size(), 1u);
    EXPECT_TRUE(host->m_starts[0].args[0].startsWith(QLatin1String("/read:") + QLatin1String(kCt)));

    // Consumed: the next launch needs the list again.
    EXPECT_FALSE(LaunchScriptViewer(job, *host, kOnDemandModule, 0, false));
    EXPECT_EQ(host->m_starts.size(), 1u);
    // The host is the same for both launches, so one box in total means the first showed none, and
    // one start in total means the second started nothing.
    ASSERT_EQ(host->m_boxes.size(), 1u);
    EXPECT_EQ(host->m_boxes[0].text, GetMultiString(19, 0));
    EXPECT_EQ(host->m_boxes[0].caption, GetMultiString(19, 1));
}

TEST_F(ViewerLaunchTest, StopsWithTheirBoxAndWriteNothing)
{
    struct Case {
        const char* name;
        Launcher launcher;
        int kind;
        std::function<void(JOB3D_CONTEXT&)> setup;
        int section, index, captionSection, captionIndex;
        const char* logged;  // part of the error line
    };
    // Holds a CT of another study and a face of the right one; neither may pass as the volume.
    const auto otherStudyOnly = [](JOB3D_CONTEXT& j) {
        j.imageList = {Record("01", "9.9.9", "CT_9", "P1\\20230101\\CT\\", "7"), Face()};
    };
    const auto onlyXelis = [](JOB3D_CONTEXT& j) { e3d::SetViewers(j, {{QStringLiteral("C:\\Xelis\\Xelis.exe"), {}}}); };
    const auto onlyOnDemand = [](JOB3D_CONTEXT& j) {
        e3d::SetViewers(j, {{QStringLiteral("C:\\OnDemand3D\\OnDemand3DApp.exe"), {}}});
    };
    // Face mode without the own viewer reports kind 8, not 9, since kind 9 opens the kind 8 entry.
    // That row lists a face of the study, so the search for the scan succeeds and the missing
    // viewer is what stops it.
    const Case cases[] = {
        {"no volume, kind 0", Launcher::Script, 0, otherStudyOnly, 19, 0, 19, 1, "no CT volume"},
        {"no volume, kind 2", Launcher::Script, 2, otherStudyOnly, 19, 0, 19, 1, "no CT volume"},
        {"no face row", Launcher::Face, 9,
         [](JOB3D_CONTEXT& j) {
             j.image = Face();
             j.imageList = {Ct()};
         },
         19, 0, 19, 1, "no face scan"},
        {"no OnDemand3D entry", Launcher::Script, 0, onlyXelis, 20, 108, 20, 3, "no 3D viewer of kind 0"},
        {"no Xelis entry", Launcher::Script, 2, onlyOnDemand, 20, 108, 20, 3, "no 3D viewer of kind 2"},
        {"no own viewer entry", Launcher::Tesk3D, 8, onlyOnDemand, 20, 108, 20, 3, "no 3D viewer of kind 8"},
        {"no own viewer entry, face mode", Launcher::Face, 9,
         [&](JOB3D_CONTEXT& j) {
             onlyXelis(j);
             j.image = Face();
             j.imageList = {Face()};
         },
         20, 108, 20, 3, "no 3D viewer of kind 8"},
        {"a stored folder leading out", Launcher::Tesk3D, 8,
         [](JOB3D_CONTEXT& j) { j.image.FILE_PATH = QStringLiteral("..\\..\\elsewhere\\"); }, 19, 3, 19, 2,
         "outside TempDown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.setup(job);
        EXPECT_FALSE(Launch(c.launcher, c.kind, false, QStringLiteral("M")));
        EXPECT_TRUE(host->m_starts.empty());
        EXPECT_EQ(host->m_waits, 0);
        // Exactly one box: a launch that stops must not go on to report a second problem.
        ASSERT_EQ(host->m_boxes.size(), 1u);
        EXPECT_EQ(host->m_boxes[0].text, GetMultiString(c.section, c.index));
        EXPECT_EQ(host->m_boxes[0].caption, GetMultiString(c.captionSection, c.captionIndex));
        ASSERT_FALSE(host->m_log.isEmpty());
        EXPECT_TRUE(host->m_log.last().startsWith(QLatin1String("1 ")));
        EXPECT_TRUE(host->m_log.last().contains(QLatin1String(c.logged))) << host->m_log.last().toStdString();
        EXPECT_TRUE(TempDownFiles().isEmpty()) << TempDownFiles().join(QLatin1Char(' ')).toStdString();
        // Two steps up from C:\TZ\TempDown is C:\, so the stored folder would have come out as
        // C:\elsewhere. TempDownFiles cannot see that place, and it would not list an empty folder
        // either.
        EXPECT_FALSE(QDir(home.filePath(QStringLiteral("drives/C/elsewhere"))).exists());
    }
    // The texts the user reads are the language pack's own.
    EXPECT_EQ(GetMultiString(20, 108), QStringLiteral("The 3D viewer is not available in this installation."));
}

TEST_F(ViewerLaunchTest, ViewerThatDoesNotStartIsReportedAndTheScriptsStay)
{
    host->m_reallyStart = true;  // nothing is installed at the configured path
    // Set so that the end of the test can tell a kept face from a used one: a successful launch
    // empties this field, a failed one must leave it for another try.
    job.faceFileName = QStringLiteral("FACE_1");
    EXPECT_FALSE(LaunchTesk3DViewer(job, *host, kTeskModule, 8, false));
    ASSERT_EQ(host->m_boxes.size(), 1u);
    EXPECT_EQ(host->m_boxes[0].text, GetMultiString(20, 108));
    EXPECT_EQ(host->m_boxes[0].caption, GetMultiString(20, 3));
    ASSERT_FALSE(host->m_log.isEmpty());
    EXPECT_TRUE(host->m_log.last().startsWith(QLatin1String("1 ")));
    EXPECT_TRUE(host->m_log.last().contains(QLatin1String("C:\\Tesk3D\\Tesk3D.exe")));
    EXPECT_TRUE(host->m_log.last().contains(QLatin1String("did not start")));
    // No waiting window for a viewer that is not there, and the chosen face is still the job's.
    EXPECT_EQ(host->m_waits, 0);
    EXPECT_EQ(job.faceFileName, QStringLiteral("FACE_1"));
    QStringList files = TempDownFiles();
    // Both names share the same beginning, and "." sorts before "_", so the reading script comes
    // first and the output script second.
    files.sort();
    ASSERT_EQ(files.size(), 2);
    EXPECT_TRUE(files[0].startsWith(QLatin1String("P1/20240102/CT/P1-")) && files[0].endsWith(QLatin1String(".txt")));
    EXPECT_TRUE(files[1].endsWith(QLatin1String("_out.txt")));
}

TEST_F(ViewerLaunchTest, LongScriptsAreWrittenWhole)
{
    // The sizes follow from the list: a file line takes 45 bytes, 30 for the folder and 15 for the
    // name and line end. 3000 slices give 135000 bytes; 13000 give 588000, as names from slice
    // 10000 on are one digit longer.
    struct Case {
        Launcher launcher;
        int kind;
        int slices;
        int atLeast;  // bytes
    };
    // Past the sizes a fixed buffer once held.
    const Case cases[] = {{Launcher::Script, 0, 3000, 100000}, {Launcher::Tesk3D, 8, 13000, 500000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slices);
        Reset();
        job.image.IMAGE_NUM = QString::number(c.slices);
        // The list holds its own copy of the record, taken in SetUp, so it has to be filled again
        // after the count changes.
        job.imageList = {job.image};
        ASSERT_TRUE(Launch(c.launcher, c.kind, true, QStringLiteral("M")));
        ASSERT_EQ(host->m_starts.size(), 1u);
        QByteArray files;
        // The width of 4 is a minimum: slice 7 becomes CT_1_0007, slice 10000 becomes CT_1_10000.
        for (int i = 0; i < c.slices; ++i)
            files += kCt + QStringLiteral("CT_1_%1.dcm\r\n").arg(i, 4, 10, QLatin1Char('0')).toLatin1();
        const QByteArray counts = "NUMIMAGES " + QByteArray::number(c.slices) +
                                  "\r\nDOIMPORT 1\r\nDELETEORIGINAL 0\r\n" +
                                  (c.kind == 8 ? "TRD 0\r\n" : "");
        const QByteArray written = e3d::FileBytes(tz::ToNativePath(host->m_starts[0].args[0].mid(6)));
        EXPECT_GT(written.size(), c.atLeast);
        // Compared as a bool so that a failure prints the size and not two texts of several
        // hundred thousand bytes.
        EXPECT_TRUE(written == Reading(counts, files)) << written.size() << " bytes written";
    }
}

TEST_F(ViewerLaunchTest, PatientIdMakesOneNameInTheScriptFolder)
{
    // Traced through: ".." and "/" give "__", then "a with its quote kept, "/" gives "_", b'
    // stays, ".." gives "_", c stays, "\" gives "_", d stays. Quotes may remain because the
    // arguments are passed as a list and not as one quoted line.
    job.image.PATIENT_ID = QStringLiteral("../\"a/b'..c\\d");
    job.imageList = {job.image};
    ASSERT_TRUE(LaunchScriptViewer(job, *host, kOnDemandModule, 0, false));
    ASSERT_EQ(host->m_starts.size(), 1u);
    const QStringList& args = host->m_starts[0].args;
    ASSERT_EQ(args.size(), 3);
    const QRegularExpression read(QStringLiteral("^/read:") + QRegularExpression::escape(QLatin1String(kCt)) +
                                  QStringLiteral("__\"a_b'_c_d-\\d{6}\\.txt$"));
    EXPECT_TRUE(read.match(args[0]).hasMatch()) << args[0].toStdString();
    EXPECT_EQ(args[1], args[0].mid(6).chopped(4).prepend(QStringLiteral("/out:")) + QStringLiteral("_out.txt"));
    // Both scripts lie in the volume's folder and nowhere else.
    const QString folder = tz::ToNativePath(QLatin1String(kCt));
    // Strips "/read:" (6) from the first argument and "/out:" (5) from the second. cleanPath drops
    // the trailing slash of the folder so that the two forms compare equal.
    for (const QString& a : {args[0].mid(6), args[1].mid(5)}) {
        const QFileInfo fi(tz::ToNativePath(a));
        EXPECT_TRUE(fi.isFile()) << a.toStdString();
        EXPECT_EQ(QDir::cleanPath(fi.absolutePath()), QDir::cleanPath(folder));
    }
    EXPECT_EQ(TempDownFiles().size(), 2);
}

TEST(SafePathComponent, KeepsOneNameWhateverTheTextHolds)
{
    // Pairs of dots are taken from the left, so "..." gives "_" and a remaining dot. Each
    // separator and control character becomes its own "_", which makes four of them out of
    // "../../". A single dot is replaced only when it is the whole name; inside "v1.2" it stays,
    // as do spaces, quotes and non-ASCII letters. Empty text stays empty.
    const std::pair<QString, QString> cases[] = {
        {QString(), QString()},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".."), QStringLiteral("_")},
        {QStringLiteral("..."), QStringLiteral("_.")},
        {QStringLiteral("a/b\\c"), QStringLiteral("a_b_c")},
        {QStringLiteral("../../etc"), QStringLiteral("____etc")},
        {QStringLiteral("x\ty\nz\x7f"), QStringLiteral("x_y_z_")},
        {QStringLiteral("P 1 \"Q\" 'R' v1.2"), QStringLiteral("P 1 \"Q\" 'R' v1.2")},
        {QStringLiteral("홍길동_20240102"), QStringLiteral("홍길동_20240102")},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(SafePathComponent(in), out) << in.toStdString();
    }
}

// The steps build on each other: first no file, then only the one without ".exe", then both. The
// configured name wins whenever it exists, and is also the answer when nothing does, so an error
// can name it. A blank path gives an empty result.
TEST_F(ViewerLaunchTest, ProgramFileDropsExeOnlyWhenThatIsWhatExists)
{
    const QString folder = home.filePath(QStringLiteral("drives/C/V"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString configured = QStringLiteral("C:\\V\\Viewer.exe");
    EXPECT_EQ(tz::ResolveProgramFile(configured), folder + QStringLiteral("/Viewer.exe"));  // neither there
    ASSERT_TRUE(e3d::PutFile(folder + QStringLiteral("/Viewer"), "x"));
    EXPECT_EQ(tz::ResolveProgramFile(configured), folder + QStringLiteral("/Viewer"));
    ASSERT_TRUE(e3d::PutFile(folder + QStringLiteral("/Viewer.exe"), "x"));
    EXPECT_EQ(tz::ResolveProgramFile(configured), folder + QStringLiteral("/Viewer.exe"));
    EXPECT_TRUE(tz::ResolveProgramFile(QStringLiteral("  ")).isEmpty());
}

TEST_F(ViewerLaunchTest, FaceModeCopiesTheScanFromItsStorageUnlessItIsThere)
{
    job.image = Face();
    job.imageList = {Ct(), Face()};
    const QString stored = home.filePath(QStringLiteral("store/P1/20240102/FACE/FACE_1.trd"));
    ASSERT_TRUE(e3d::PutFile(stored, "stored scan"));
    // The joined bytes are a temporary that lives until the end of this statement, long enough for
    // the QLatin1String that only points at them.
    const QString copied = tz::ToNativePath(QLatin1String(kFace + "FACE_1.trd"));
    ASSERT_TRUE(LaunchTesk3DFaceViewer(job, *host, kTeskModule, 9, false));
    EXPECT_EQ(e3d::FileBytes(copied), QByteArray("stored scan"));

    // A scan already in the folder is listed as it is.
    ASSERT_TRUE(e3d::PutFile(copied, "earlier copy"));
    ASSERT_TRUE(LaunchTesk3DFaceViewer(job, *host, kTeskModule, 9, false));
    EXPECT_EQ(e3d::FileBytes(copied), QByteArray("earlier copy"));
    EXPECT_EQ(host->m_starts.size(), 2u);

    // A scan missing from storage is no stop: the viewer says so itself, the log keeps why.
    QFile::remove(copied);
    QFile::remove(stored);
    // A new recorder, so that the first log line belongs to this launch and not to the two before.
    host = std::make_unique<e3d::RecordingHost>();
    ASSERT_TRUE(LaunchTesk3DFaceViewer(job, *host, kTeskModule, 9, false));
    EXPECT_FALSE(QFileInfo::exists(copied));
    ASSERT_FALSE(host->m_log.isEmpty());
    EXPECT_TRUE(host->m_log.first().startsWith(QLatin1String("1 ")));
    EXPECT_TRUE(host->m_log.first().contains(QLatin1String("not copied")));
}

// The stand-in viewer started for real: its command line, folder and what it found of the listed files.
TEST_F(ViewerLaunchTest, StandInViewerReadsTheListedSlices)
{
    const QString log = home.filePath(QStringLiteral("standins.log"));
    // Set in the test's own environment, which the started viewer inherits; that is how it learns
    // where to log.
    EnvVar logVar("TZ_STANDIN_LOG", log);
    EnvVar iniVar("TZ_STANDIN_INI", home.filePath(QStringLiteral("standin.ini")));
    // Installed without ".exe", configured with it.
    const QString program = standins::InstallStandIn(home.filePath(QStringLiteral("drives/C/OnDemand3D")),
                                                     QStringLiteral("OnDemand3DApp"));
    ASSERT_FALSE(program.isEmpty());
    const QString folder = tz::ToNativePath(QLatin1String(kCt));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(e3d::PutFile(folder + QStringLiteral("CT_1_%1.dcm").arg(i, 4, 10, QLatin1Char('0')), "slice"));
    }

    struct Case {
        const char* missingSlice;  // removed before the launch, or null
        int missing;
    };
    // The complete case must come first, because the second deletes a slice and does not put it
    // back.
    for (const Case& c : {Case{nullptr, 0}, Case{"CT_1_0001.dcm", 1}}) {
        SCOPED_TRACE(c.missing);
        // The log would otherwise grow over both launches, and the line count below is per launch.
        QFile::remove(log);
        if (c.missingSlice) {
            ASSERT_TRUE(QFile::remove(folder + QLatin1String(c.missingSlice)));
        }
        e3d::StartingHost starter;
        ASSERT_TRUE(LaunchScriptViewer(job, starter, kOnDemandModule, 0, false));
        starter.WaitForStarted();
        ASSERT_EQ(starter.m_starts.size(), 1u);
        EXPECT_EQ(starter.m_starts[0].program, program);

        const std::vector<standins::Start> lines = standins::ReadStarts(log);
        // One line each for the start, the working folder and the read result, plus one for each
        // missing file: 3 lines, then 4.
        ASSERT_EQ(lines.size(), size_t(3 + c.missing)) << e3d::FileBytes(log).toStdString();
        EXPECT_EQ(lines[0].name, QStringLiteral("OnDemand3DApp"));
        EXPECT_EQ(lines[0].args, starter.m_starts[0].args);
        // The canonical path is compared because the temporary folder may be reached through a
        // symbolic link.
        EXPECT_EQ(lines[1].args, (QStringList{QStringLiteral("cwd"), QFileInfo(program).canonicalPath()}));
        EXPECT_EQ(lines[2].args,
                  (QStringList{QStringLiteral("read"), QStringLiteral("3"), QString::number(c.missing)}));
        if (c.missingSlice) {
            EXPECT_EQ(lines[3].args, (QStringList{QStringLiteral("missing"),
                                                  QString::fromLatin1(kCt + c.missingSlice)}));
        }
    }
}

// The own viewer's stand-in says "Tesk3DOpen" to the program's message socket once it runs.
TEST_F(ViewerLaunchTest, StandInOwnViewerAnnouncesItsWindow)
{
    TestApp();
    const QString log = home.filePath(QStringLiteral("standins.log"));
    // The process ID keeps test runs going on at the same time from sharing a socket.
    const QString socketName = QStringLiteral("tz-e3d-test-%1").arg(QCoreApplication::applicationPid());
    EnvVar logVar("TZ_STANDIN_LOG", log);
    EnvVar iniVar("TZ_STANDIN_INI", home.filePath(QStringLiteral("standin.ini")));
    EnvVar socketVar("TESK_ZIRURE_SOCKET", socketName);
    std::vector<ExternalMessage> received;
    // The handler writes to received by reference. The server is declared after it and so is
    // destroyed first, and cannot call into a vector that is gone.
    ExternalMessageServer server([&](const ExternalMessage& m) {
        received.push_back(m);
        return 0L;
    });
    ASSERT_TRUE(server.Listen(socketName)) << server.LastError().toStdString();
    const QString program =
        standins::InstallStandIn(home.filePath(QStringLiteral("drives/C/Tesk3D")), QStringLiteral("Tesk3D.exe"));
    ASSERT_FALSE(program.isEmpty());
    const QString folder = tz::ToNativePath(QLatin1String(kCt));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(e3d::PutFile(folder + QStringLiteral("CT_1_%1.dcm").arg(i, 4, 10, QLatin1Char('0')), "slice"));
    }
    job.faceFileName = QStringLiteral("FACE_1");
    ASSERT_TRUE(e3d::PutFile(folder + QStringLiteral("FACE_1.trd"), "face"));

    e3d::StartingHost starter;
    ASSERT_TRUE(LaunchTesk3DViewer(job, starter, kTeskModule, 8, true));
    ASSERT_EQ(starter.m_starts.size(), 1u);
    EXPECT_EQ(starter.m_starts[0].program, program);
    EXPECT_EQ(starter.m_waits, 1);
    EXPECT_TRUE(job.faceFileName.isEmpty());
    QElapsedTimer waited;
    waited.start();
    // Events are processed by hand because no event loop runs in the test. It ends at the first
    // message or after 20 seconds; a timeout is then caught by the size checks below.
    while (received.empty() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
    starter.WaitForStarted();

    const std::vector<standins::Start> lines = standins::ReadStarts(log);
    ASSERT_EQ(lines.size(), 4u) << e3d::FileBytes(log).toStdString();
    // Four files: the three slices and FACE_1.trd, none missing. Importing writes no output
    // script, but the reading script lists the face all the same.
    EXPECT_EQ(lines[2].args, (QStringList{QStringLiteral("read"), QStringLiteral("4"), QStringLiteral("0")}));
    EXPECT_EQ(lines[3].args, (QStringList{QStringLiteral("sent"), QStringLiteral("Tesk3DOpen")}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].kind, ExternalMessage::Registered);
    EXPECT_EQ(received[0].name, QStringLiteral("Tesk3DOpen"));
    // The message carries the sender's process ID in wParam. It must equal the one the viewer
    // logged at its start; both are cast so that the comparison is between equal types.
    EXPECT_EQ(qint64(received[0].wParam), qint64(lines[0].pid));
}

} // namespace
