// The real qmzbridge program, one command a run, against the channel peer, Tesk-Zirure's lock, the stand-in
// programs and the test server: what it writes, what the peer hears, what it starts.
#include "BridgeTestCommon.h"
#include "viewer_e2e/BrowserTestCommon.h"

#include "ImageData.h"
#include "PatientData.h"

namespace {

// The tests compare whole lists with this text, so one extra or missing signal fails them as
// surely as a wrong one.
const QString kSelect = QStringLiteral("[IPC_SELECT_PATIENT_CHART]");
// The bridge is a process of its own, so a box it shows can only be seen in its output. A test
// looks for this prefix with the start of the box's text behind it.
const QString kBox = QStringLiteral("message box on the offscreen platform answered at once: ");

class BridgeRun : public bt::Fixture {
protected:
    // The hand-off lies in the image store, because SetUp writes the store's path into the setting
    // table as IMAGE_PATH. The capture test reads another Argument.ini, the one in the program
    // folder.
    QString HandOff() const { return store.filePath(QStringLiteral("Argument.ini")); }
    QString HandOffValue(const char* key) const
    {
        return bt::PyIni(HandOff(), QStringLiteral("Patient Info = 00"), QLatin1String(key));
    }
    // The peer's texts once the bridge has ended (they were all sent before it did).
    QStringList HeardAfterEnd(const QString& out, int expected)
    {
        // The peer writes its file in its own time, so the last texts may show up there a little
        // after the bridge has ended. The wait ends at expected texts or more, and the whole list
        // is returned for the caller to compare.
        bt::WaitUntil([&] { return Heard(out).size() >= expected; }, expected ? 5000 : 400);
        return Heard(out);
    }
    // A Tesk-Zirure stand-in that holds the single-instance lock while it lives.
    QString InstallTeskZirure(const QString& ini, bool holdsLock)
    {
        const QString path = InstallStandIn(QStringLiteral("app/Tesk-Zirure"),
                                            holdsLock ? QStringLiteral("LifeMs=20000;Lock=") + QString::fromUtf8(kDuplicateMutexName)
                                                      : QStringLiteral("LifeMs=20000"));
        // The caller picks the settings file that names the program, QMZBridge.ini or
        // Chartcall.ini, as the roads through the bridge differ in which one they are tested with.
        tz::IniFile::WriteString(Home(ini), QStringLiteral("Chart"), QStringLiteral("VirivedozaPath"), path);
        return path;
    }
};

} // namespace

TEST_F(BridgeRun, InputInfoWithBlanksInThePathHandsOverAndSignalsARunningTeskZirure)
{
    // The test process itself holds the lock, so the bridge must take Tesk-Zirure for running and
    // start nothing, which the last check confirms.
    ASSERT_TRUE(HoldTeskZirureLock());
    // This entry switches the notification on. The test that leaves it out gets the hand-off file
    // but no signal and no start.
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    // The peer has to listen before the bridge runs, since Bridge returns only when the run is
    // over.
    const QString heard = Listen();
    // The path's blanks split it into fields; the bridge puts them together again until a file is found.
    const QString chart1 = ChartFile(store.filePath(QStringLiteral("Chart Files/Pat ient.ini")), QStringLiteral("C 7"),
                                     QStringLiteral("Kim Min"));
    const ToolResult r = Bridge({QStringLiteral("InputInfo"), chart1});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The blank in the id becomes an underscore, "C 7" to "C_7", while the name keeps its blank.
    EXPECT_EQ(HandOffValue("PATIENT_ID"), QStringLiteral("C_7"));
    EXPECT_EQ(HandOffValue("PATIENT_NAME"), QStringLiteral("Kim Min"));
    EXPECT_EQ(HeardAfterEnd(heard, 1), QStringList{kSelect});
    const QString log = Log();
    // The command was given as InputInfo and is logged in small letters, so its case doesn't
    // matter.
    EXPECT_TRUE(log.contains(QStringLiteral("Type : inputinfo")));
    EXPECT_TRUE(log.contains(QStringLiteral("Path : ") + chart1)) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("ViriVedoza running")));
    EXPECT_TRUE(log.contains(QStringLiteral("Send [IPC_SELECT_PATIENT_CHART]")));
    EXPECT_TRUE(log.trimmed().endsWith(QStringLiteral("##### End QMZBridge #####")));
    EXPECT_TRUE(StartsOf(QStringLiteral("Tesk-Zirure")).empty());
}

TEST_F(BridgeRun, InputInfoStartsTeskZirureWhenItDoesNotRun)
{
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    InstallTeskZirure(QStringLiteral("QMZBridge.ini"), true);
    const QString chart = ChartFile(Home(QStringLiteral("chart.ini")), QStringLiteral("C8"), QStringLiteral("Lee"));
    const QString heard = Listen();
    const ToolResult r = Bridge({QStringLiteral("inputinfo"), chart});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(StartsOf(QStringLiteral("Tesk-Zirure")).size(), 1u);
    EXPECT_EQ(HandOffValue("PATIENT_ID"), QStringLiteral("C8"));
    EXPECT_EQ(HeardAfterEnd(heard, 1), QStringList{kSelect});
    EXPECT_TRUE(Log().contains(QStringLiteral("Execute Tesk-Zirure : ")));
}

TEST_F(BridgeRun, WithoutTheNotificationSwitchTheHandOffIsWrittenButNobodyIsToldOrStarted)
{
    // A startable Tesk-Zirure is installed on purpose: the empty start list then shows that the
    // bridge chose not to start it, not that it found nothing to start.
    InstallTeskZirure(QStringLiteral("Chartcall.ini"), true);
    const QString chart = ChartFile(Home(QStringLiteral("chart.ini")), QStringLiteral("C9"), QStringLiteral("Park"));
    const QString heard = Listen();
    const ToolResult r = Bridge({QStringLiteral("createpatient"), chart});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(HandOffValue("PATIENT_ID"), QStringLiteral("C9"));
    EXPECT_TRUE(HeardAfterEnd(heard, 0).isEmpty());
    EXPECT_TRUE(Starts().empty());
}

TEST_F(BridgeRun, RefusalsTellTheirReasonAndLeaveNothingBehind)
{
    // With the lock held and the switch on, a signal could go out at any time, so a row that hears
    // nothing proves that the refusal stopped it.
    ASSERT_TRUE(HoldTeskZirureLock());
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    // The file exists and has a PATIENT_ID line with nothing after it, so the refusal is about the
    // id and not about the path.
    const QString emptyId = ChartFile(Home(QStringLiteral("empty.ini")), QString(), QStringLiteral("Nobody"));
    // In the form [IPC_CALL_3DVIEWER_P1_name] the 22 characters before the name, the 130 of the
    // name and the closing bracket make 153, more than the channel takes.
    const QString longName = QString(130, QLatin1Char('x'));
    // Each row is one run of the bridge. An empty box text means that the refusal is only looked
    // for in the log.
    const struct {
        QStringList args;
        QString box;   // shown (on this platform: printed)
        QString log;   // logged
    } rows[] = {
        {{"createpatient", Home(QStringLiteral("gone.ini"))}, QStringLiteral("Invalid path : "),
         QStringLiteral("Invalid CreatePatient path : ")},
        {{"inputinfo", emptyId}, QStringLiteral("The patient has no ID"), QStringLiteral("No patient ID : nothing handed over")},
        {{"downloadimage", "P1", Home(QStringLiteral("no such")), "a.dcm"}, QStringLiteral("Invalid download path : "),
         QStringLiteral("Invalid download path : ") + Home(QStringLiteral("no such"))},
        {{"open3dviewer", "P1", longName}, QString(), QStringLiteral("Text too long for the channel, not sent : [IPC_CALL_3DVIEWER_P1_")},
    };
    for (const auto& row : rows) {
        // The log is one file a day and would still hold the rows before this one. Removing it
        // makes the check below speak for this run alone.
        QFile::remove(BridgeLogPath(QDate::currentDate()));
        // Each round gets a new peer with a file of its own, so texts of an earlier row can't be
        // counted here.
        const QString heard = Listen();
        const ToolResult r = Bridge(row.args);
        ASSERT_EQ(r.code, 0) << r.out.toStdString();
        if (!row.box.isEmpty()) {
            EXPECT_TRUE(r.out.contains(kBox + row.box)) << r.out.toStdString();
        }
        EXPECT_TRUE(Log().contains(row.log)) << Log().toStdString();
        // No row may write the hand-off, and the file is never removed in the loop, so a wrong
        // write in one row would also fail the rows after it.
        EXPECT_FALSE(QFileInfo::exists(HandOff())) << row.args.join(' ').toStdString();
        const QStringList got = HeardAfterEnd(heard, row.args[0] == QLatin1String("open3dviewer") ? 1 : 0);
        // The too long request is refused whole; the hand-off signal of the tail still goes.
        EXPECT_EQ(got, row.args[0] == QLatin1String("open3dviewer") ? QStringList{kSelect} : QStringList())
            << row.args.join(' ').toStdString();
    }
}

TEST_F(BridgeRun, SearchesAndDownloadsKeepBlanksAndCaseOfTheirPaths)
{
    PATIENT_TABLE p = MakePatient(QStringLiteral("P1"), QStringLiteral("Kim"));
    ASSERT_TRUE(InsertPatient(bdb.db, p, QString()));
    // The row and the file made below belong together: the patient's folder in the store and the
    // file name lead from one to the other.
    IMAGE_TABLE row = MakeImageRow(QStringLiteral("P1"), QStringLiteral("1.2.3.4"), QStringLiteral("Pano1.dcm"),
                                   QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240309"));
    ASSERT_TRUE(InsertImage(bdb.db, row));
    // The source is a 16-bit image of 300 by 150 with a window in its header. The sizes checked
    // below follow from these numbers.
    ASSERT_TRUE(bt::MakeGray16(store.filePath(QStringLiteral("P1/Pano1.dcm")), 300, 150, 2048, 4096));
    const QString results = store.filePath(QStringLiteral("Chart Results"));
    // The folder is made first, because a download into a folder that doesn't exist is refused, as
    // the refusal test shows.
    QDir().mkpath(results);

    ToolResult r = Bridge({QStringLiteral("SearchPatient"), QStringLiteral("P1"), results + QStringLiteral("/Pat Result.INI")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(bt::PyIni(results + QStringLiteral("/Pat Result.INI"), QStringLiteral("PatientInfo"), QStringLiteral("PATIENT_NAME")),
              QStringLiteral("Kim"));
    r = Bridge({QStringLiteral("searchimage"), QStringLiteral("P1"), results + QStringLiteral("/Img  List.ini")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The pair of blanks is one after the pairing, as the grammar has it.
    EXPECT_EQ(bt::PyIni(results + QStringLiteral("/Img List.ini"), QStringLiteral("Image_1"), QStringLiteral("FileName")),
              QStringLiteral("Pano1.dcm"));
    // The image is asked for as pano1.dcm though the row says Pano1.dcm. It is found all the same,
    // and the pictures take the name as it was asked for.
    r = Bridge({QStringLiteral("downloadAll"), QStringLiteral("P1"), results, QStringLiteral("pano1.dcm")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The picture keeps the size of the image, and its 16-bit samples come out as 8-bit grey.
    EXPECT_EQ(bt::Identify(results + QStringLiteral("/pano1.bmp")), QStringLiteral("300x150 Grayscale 8"));
    // The second picture is scaled to 480 wide with the ratio kept: 300x150 times 1.6 is 480x240.
    EXPECT_EQ(bt::Identify(results + QStringLiteral("/pano1t.bmp")), QStringLiteral("480x240 Grayscale 8"));
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("Searching Patient Info...")));
    EXPECT_TRUE(log.contains(QStringLiteral("Searching Image...")));
    EXPECT_TRUE(log.contains(QStringLiteral("file name : pano1.dcm")));
    EXPECT_TRUE(log.contains(QStringLiteral("Downloading Image...")));
}

TEST_F(BridgeRun, ThreeDViewerAndApteryxRequests)
{
    ASSERT_TRUE(HoldTeskZirureLock());
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    QString heard = Listen();
    ToolResult r = Bridge({QStringLiteral("Open3DViewer"), QStringLiteral("P1"), QStringLiteral("CT0001.dcm")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The order counts: the viewer request goes first and the hand-off signal of the tail follows,
    // though this command names no patient file.
    EXPECT_EQ(HeardAfterEnd(heard, 2), (QStringList{"[IPC_CALL_3DVIEWER_P1_CT0001.dcm]", kSelect}));

    // A new peer with a new file keeps the two texts of the first run out of the count below.
    heard = Listen();
    // The blank in the name splits the request into two arguments, which the bridge joins again.
    // Split at the colons, the name is field 0, the id field 4, the birth date field 6 and the sex
    // field 8; the single letters only fill the fields between. The quotes are taken off.
    r = Bridge({QStringLiteral("/p\"Doe,"), QStringLiteral("Jane\":x:y:z:AP 5:a:5/7/1980:b:\"F\"")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(HandOffValue("PATIENT_ID"), QStringLiteral("AP_5"));
    EXPECT_EQ(HandOffValue("PATIENT_NAME"), QStringLiteral("Doe, Jane"));
    // The date is read month first: 5/7/1980 becomes 19800507, with month and day filled up to two
    // digits.
    EXPECT_EQ(HandOffValue("PATIENT_BIRTH_DATE"), QStringLiteral("19800507"));
    EXPECT_EQ(HandOffValue("PATIENT_SEX"), QStringLiteral("F"));
    EXPECT_EQ(HeardAfterEnd(heard, 1), QStringList{kSelect});
    EXPECT_TRUE(Log().contains(QStringLiteral("Apteryx Data Grabber")));
}

TEST_F(BridgeRun, WorkFolderWaitRepeatsUntilTeskZirureTakesTheFile)
{
    SetMain(QStringLiteral("Worklist"), QStringLiteral("Image Thumbnail List"), QStringLiteral("1"));
    // Started by the wait, but it holds no lock: Tesk-Zirure still counts as not running.
    InstallTeskZirure(QStringLiteral("Chartcall.ini"), false);
    // The work folder is the store, so the file that the wait watches is the same one that HandOff
    // names.
    SetChartcall(QStringLiteral("WorkFolder"), store.path());
    // The test writes the hand-off itself, since the command below carries no patient and the
    // bridge would write none.
    ASSERT_TRUE(bt::PutFile(HandOff(), "[Patient Info = 00]\r\nPATIENT_APPLYNO=1\r\n"));
    // The peer takes the file after the third text, as Tesk-Zirure deletes it when it has read it.
    const QString heard = Listen({QStringLiteral("--remove"), HandOff(), QStringLiteral("--after"), QStringLiteral("3")});
    // A word that is no known command goes straight to the tail, where the wait for the work
    // folder happens.
    const ToolResult r = Bridge({QStringLiteral("anything")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The signal is repeated while the file is there and stops when the peer removes it after the
    // third, so exactly three are heard.
    EXPECT_EQ(HeardAfterEnd(heard, 3), QStringList(3, kSelect));
    EXPECT_FALSE(QFileInfo::exists(HandOff()));
    // The bridge finds no lock in any round, yet it may start Tesk-Zirure only once and not again
    // with each signal.
    EXPECT_EQ(StartsOf(QStringLiteral("Tesk-Zirure")).size(), 1u);
    const QString log = Log();
    EXPECT_TRUE(log.contains(QStringLiteral("ViriVedoza execute")));
    EXPECT_TRUE(log.contains(QStringLiteral("runViriVedoza ")));

    // No file at all: nothing is sent.
    const QString none = Listen();
    ASSERT_EQ(Bridge({QStringLiteral("anything")}).code, 0);
    EXPECT_TRUE(HeardAfterEnd(none, 0).isEmpty());
}

TEST_F(BridgeRun, VddsPatientAndPictureFiles)
{
    SetBridge(QStringLiteral("VDDS"), QStringLiteral("use_vdds"), QStringLiteral("1"));
    const QString import = InstallStandIn(QStringLiteral("chart/MmoImport"), QStringLiteral("LifeMs=0"));
    SetBridge(QStringLiteral("DAMPSOFT_DSWINPLUS"), QStringLiteral("MMOINFIMPORT"), import);
    ASSERT_TRUE(HoldTeskZirureLock());
    // The picture answer is built from the database, so the patient needs an image row. This one
    // is what comes back as MMO1 below.
    IMAGE_TABLE row = MakeImageRow(QStringLiteral("V1"), QStringLiteral("1.2.3.9"), QStringLiteral("Pano.dcm"),
                                   QStringLiteral("03"), QStringLiteral("00"), QStringLiteral("20240309"));
    ASSERT_TRUE(InsertImage(bdb.db, row));
    const QString folder = store.filePath(QStringLiteral("VddsFiles"));
    // The name is in capitals here and in small letters in the last test; the bridge knows the
    // file by its name in either case.
    const QString patientFile = folder + QStringLiteral("/VDDSPAT.INI");
    ASSERT_TRUE(bt::PutFile(patientFile, "[PATIENT]\r\nPATID=V1\r\nLASTNAME=Doe\r\nFIRSTNAME=John\r\nSEX=W\r\n"
                                         "BIRTHDAY=19800517\r\n"));
    // This file has no patient id, so the answer must use the one from the patient file. PVS and
    // BVS are there to show that the answer adds to the file and keeps what was in it.
    ASSERT_TRUE(bt::PutFile(folder + QStringLiteral("/vddspic.ini"), "[PATID]\r\nPVS=7\r\nBVS=8\r\n"));
    const QString heard = Listen();
    // The chart program names its patient file as the word and a file of its folder after it.
    ToolResult r = Bridge({patientFile, folder + QStringLiteral("/vddspic.ini")});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    // The names are joined as last name, comma, first name, and the W of the file becomes F in the
    // hand-off.
    EXPECT_EQ(HandOffValue("PATIENT_NAME"), QStringLiteral("Doe, John"));
    EXPECT_EQ(HandOffValue("PATIENT_SEX"), QStringLiteral("F"));
    EXPECT_EQ(HeardAfterEnd(heard, 1), QStringList{kSelect});
    // READY=1 is the bridge's answer in the chart program's own file, written into both the
    // patient file and the picture file.
    EXPECT_EQ(bt::PyIni(patientFile, QStringLiteral("PATIENT"), QStringLiteral("READY")), QStringLiteral("1"));
    const QString pic = folder + QStringLiteral("/vddspic.ini");
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("READY")), QStringLiteral("1"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("PATID"), QStringLiteral("PVS")), QStringLiteral("7"));
    EXPECT_EQ(bt::PyIni(pic, QStringLiteral("MMO1"), QStringLiteral("TYPE")), QStringLiteral("PSA"));
    // The start may reach the log only after the bridge has ended, so the test waits for it before
    // it looks at the arguments.
    ASSERT_TRUE(bt::WaitUntil([&] { return !StartsOf(QStringLiteral("MmoImport")).empty(); }));
    EXPECT_EQ(StartsOf(QStringLiteral("MmoImport"))[0].args, QStringList{pic});

    // A picture request alone: the id comes from the file.
    const QString request = store.filePath(QStringLiteral("other/VddsPic.ini"));
    ASSERT_TRUE(bt::PutFile(request, "[PATID]\r\nPATID=V1\r\nPVS=a\r\n"));
    r = Bridge({request});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    EXPECT_EQ(bt::PyIni(request, QStringLiteral("MMOS"), QStringLiteral("COUNT")), QStringLiteral("1"));
    EXPECT_EQ(bt::PyIni(request, QStringLiteral("PATID"), QStringLiteral("READY")), QStringLiteral("1"));
    // The start log runs through the whole test, so the import program's second start makes two
    // entries.
    ASSERT_TRUE(bt::WaitUntil([&] { return StartsOf(QStringLiteral("MmoImport")).size() == 2; }));

    // Without the switch the same word is no VDDS request: it falls through to the tail.
    SetBridge(QStringLiteral("VDDS"), QStringLiteral("use_vdds"), QStringLiteral("0"));
    // The hand-off of the first run has to go, or the last check would find it and tell nothing
    // about this run.
    QFile::remove(HandOff());
    r = Bridge({patientFile});
    ASSERT_EQ(r.code, 0);
    EXPECT_FALSE(QFileInfo::exists(HandOff()));
}

TEST_F(BridgeRun, VddsTemporaryPatientFileWhileTeskZirureRunsAndWhileItDoesNot)
{
    SetBridge(QStringLiteral("VDDS"), QStringLiteral("use_vdds"), QStringLiteral("1"));
    const QString tmp = store.filePath(QStringLiteral("pat123.tmp"));
    // There is no last name, so the hand-off must hold "Ann" alone, with no comma before it.
    ASSERT_TRUE(bt::PutFile(tmp, "[PATIENT]\r\nPATID=T1\r\nFIRSTNAME=Ann\r\n"));
    ASSERT_TRUE(HoldTeskZirureLock());
    QString heard = Listen();
    ASSERT_EQ(Bridge({tmp}).code, 0);
    EXPECT_EQ(HandOffValue("PATIENT_NAME"), QStringLiteral("Ann"));
    EXPECT_EQ(HeardAfterEnd(heard, 1), QStringList{kSelect});

    ReleaseTeskZirureLock();
    InstallTeskZirure(QStringLiteral("Chartcall.ini"), false);
    SetChartcall(QStringLiteral("WorkFolder"), store.path());
    // The peer takes the file after two signals, which ends the bridge's wait. Without a taker the
    // wait would go on.
    heard = Listen({QStringLiteral("--remove"), HandOff(), QStringLiteral("--after"), QStringLiteral("2")});
    ASSERT_EQ(Bridge({tmp}).code, 0);
    EXPECT_EQ(HeardAfterEnd(heard, 2), QStringList(2, kSelect));
    EXPECT_EQ(StartsOf(QStringLiteral("Tesk-Zirure")).size(), 1u);
}

TEST_F(BridgeRun, ACaptureCallWaitsForTheCaptureProgramAndLeavesNoTeskZirureTrace)
{
    // The mode set here decides which capture program is started: KALSEN leads to
    // KALSEN-CAPTURE.exe.
    SetMain(QStringLiteral("LOCAL"), QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"),
            QStringLiteral("KALSEN"));
    // A life of 1.5 seconds is long enough that a bridge which didn't wait would end first and
    // leave the program alive for the check below.
    InstallStandIn(QStringLiteral("KALSEN-CAPTURE.exe"), QStringLiteral("LifeMs=1500"));
    const QString chart = ChartFile(Home(QStringLiteral("pat.ini")), QStringLiteral("K1"), QStringLiteral("Cho"));
    const QString out = Home(QStringLiteral("ChartOut"));
    const QString heard = Listen();
    const ToolResult r = Bridge({QStringLiteral("PANO"), chart, out});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    const auto starts = StartsOf(QStringLiteral("KALSEN-CAPTURE.exe"));
    ASSERT_EQ(starts.size(), 1u);
    // The bridge ended only after the capture program did.
    EXPECT_FALSE(tz::IsProcessAlive(starts[0].pid));
    // The capture program has its own Argument.ini in the program folder, apart from the hand-off
    // in the store.
    EXPECT_EQ(bt::PyIni(Home(QStringLiteral("Argument.ini")), QStringLiteral("Software Info"),
                        QStringLiteral("CaptureProgram")),
              QStringLiteral("2"));
    EXPECT_EQ(bt::PyIni(Home(QStringLiteral("Twain.ini")), QStringLiteral("Twain"), QStringLiteral("Twain")),
              QStringLiteral("0"));
    EXPECT_TRUE(Log().contains(QStringLiteral("Exit capture program : KALSEN-CAPTURE.exe")));
    // This road neither asks for Tesk-Zirure nor tells it anything.
    EXPECT_FALSE(Log().contains(QStringLiteral("CheckViriVedoza")));
    EXPECT_TRUE(HeardAfterEnd(heard, 0).isEmpty());
}

TEST_F(BridgeRun, WithoutItsCaptureProgramTheBridgeStaysOpenUntilClosed)
{
    SetMain(QStringLiteral("LOCAL"), QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"),
            QStringLiteral("BREVON"));
    const QString chart = ChartFile(Home(QStringLiteral("pat.ini")), QStringLiteral("K1"), QStringLiteral("Cho"));
    // Bridge would block until its timeout, as this run doesn't end by itself. StartBridge gives
    // the process back while it runs.
    QProcess* bridge = StartBridge({QStringLiteral("cbct"), chart, QStringLiteral("qmz_db")});
    ASSERT_TRUE(bt::WaitUntil([&] { return Log().contains(QStringLiteral("The EXE file does not exist : ")); }));
    // The log line shows that the program was missed. Three more seconds give a bridge that would
    // close by itself the time to do so.
    QThread::msleep(3000);
    EXPECT_EQ(bridge->state(), QProcess::Running) << "the window waits for the user";
    bridge->terminate();
    EXPECT_TRUE(bridge->waitForFinished(10000));
}

TEST_F(BridgeRun, TheVddsHandOffIsAnnouncedToTheEndBeforeTheBridgeGoes)
{
    SetBridge(QStringLiteral("VDDS"), QStringLiteral("use_vdds"), QStringLiteral("1"));
    // Tesk-Zirure does not run and its stand-ins take no lock: the announcement runs beside the picture answer.
    InstallTeskZirure(QStringLiteral("QMZBridge.ini"), false);
    InstallTeskZirure(QStringLiteral("Chartcall.ini"), false);
    SetChartcall(QStringLiteral("WorkFolder"), store.path());
    const QString folder = store.filePath(QStringLiteral("vdds"));
    const QString patientFile = folder + QStringLiteral("/vddspat.ini");
    ASSERT_TRUE(bt::PutFile(patientFile, "[PATIENT]\r\nPATID=V2\r\nLASTNAME=Roe\r\n"));
    const QString heard = Listen({QStringLiteral("--remove"), HandOff(), QStringLiteral("--after"), QStringLiteral("2")});
    // The picture file doesn't exist yet, so its READY entry below also shows that the bridge
    // makes the file itself.
    QProcess* bridge = StartBridge({patientFile, folder + QStringLiteral("/vddspic.ini")});
    ASSERT_TRUE(bt::WaitUntil([&] { return bridge->state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(bridge->exitCode(), 0);
    // By the time the bridge has gone, the hand-off was announced until it was taken.
    EXPECT_EQ(Heard(heard), QStringList(2, kSelect));
    EXPECT_FALSE(QFileInfo::exists(HandOff()));
    EXPECT_EQ(bt::PyIni(folder + QStringLiteral("/vddspic.ini"), QStringLiteral("PATID"), QStringLiteral("READY")),
              QStringLiteral("1"));
}
