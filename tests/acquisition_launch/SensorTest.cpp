// The intra-oral sensor button: the way it takes for the configuration, the pre-check and the XML hand-off of the
// sensor programs, the RVG 5200 program's runs against its stand-in, and the scanner image hand-over.
#include "LaunchTestCommon.h"

#include "CaptureCommands.h"
#include "CTwainImageManagement.h"
#include "SensorHandOff.h"
#include "ViewerMessages.h"
#include "common/RunTool.h"
#include "common/ViewJobs.h"

#include <QtEndian>

#include <QTest>
#include <QToolButton>

using launch::Fixture;
using launch::Start;

namespace {

class Sensor : public Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        // An ASSERT in the base SetUp only leaves that function, so without this check the code
        // below would go on with a toolbar that may not exist.
        if (HasFatalFailure())
            return;
        // The answers are read from the members when a box comes up, not when the recorder is set,
        // so a test can change okCancel or answer between two calls. A box of neither kind gets
        // IDOK.
        tz::SetMessageBoxRecording(true, [this](const tz::MessageBoxCall& c) {
            if (c.type & MB_OKCANCEL)
                return okCancel;
            if (c.type & MB_YESNO)
                return answer;
            return IDOK;
        });
        // The toolbar hands out a more general type, and the tests need the review dialog and the
        // static waits of CaptureCommands. The pointer is borrowed, so nothing here deletes it.
        commands = dynamic_cast<CaptureCommands*>(toolbar->Acquisition());
        ASSERT_NE(commands, nullptr);
        CaptureCommands::s_nRvgFirstWaitMs = 5000;
        CaptureCommands::s_nRvgPolls = 700;
        CaptureCommands::s_nRvgWaitLimitMs = tz::kGuiThreadWaitLimitMs;
        CaptureCommands::s_nRecapturePauseMs = 0;
        CaptureCommands::s_nAutoSavePauseMs = 0;
        CTwainImageManagement::s_nCheckStepMs = 1;
    }
    void TearDown() override
    {
        // A test may end while a view job is still running. The job has to finish before the
        // review dialog and the base fixture are taken down. The null checks matter because gtest
        // calls TearDown even when SetUp failed halfway.
        if (view)
            WaitViewJobs(view.get());
        if (commands)
            commands->DeleteReviewDialog();
        // These are static, so the short waits of TheRvgProgramsResultIsTakenAsItComes would
        // otherwise carry over into whatever runs next in the process.
        CaptureCommands::s_nRvgFirstWaitMs = 5000;
        CaptureCommands::s_nRvgPolls = 700;
        CaptureCommands::s_nRvgWaitLimitMs = tz::kGuiThreadWaitLimitMs;
        Fixture::TearDown();
    }
    void Main(const char* section, const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(File("ViriVedoza.ini"), QLatin1String(section), QLatin1String(key), value);
    }
    void Intra(const char* section, const char* key, const QString& value) const
    {
        tz::IniFile::WriteString(File("info_INTRA.ini"), QLatin1String(section), QLatin1String(key), value);
    }
    CTwainImageManagement* Review() const { return commands->ReviewDialog(); }
    // Returns -1 when there is no dialog and 0 when there is an empty one, so a check for 0 images
    // also proves that the dialog exists.
    int Images() const { return Review() ? int(Review()->m_Records.size()) : -1; }
    void InstallEngine() const
    {
        // QFile::copy does not overwrite, so a file already there would make the copy fail.
        QFile::remove(File("planaris2D.so"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_P2D_ENGINE), File("planaris2D.so")));
    }
    bool Started(const QString& name) const { return StartedNames().contains(name); }
    // The first start of a program (its own later log lines follow it).
    Start FirstStart(const QString& name) const
    {
        for (const Start& s : Starts())
            if (s.name == name)
                return s;
        // An unknown name gives a default Start without arguments, so callers first wait for
        // Started().
        return Start();
    }
    bool Running(const QString& name) const
    {
        // The pid comes from the start log, so once a test removes the log, processes started
        // earlier are no longer found here even if they still live. With several starts of one
        // name, one living process is enough.
        for (const Start& s : Starts())
            if (s.name == name && tz::IsProcessAlive(s.pid))
                return true;
        return false;
    }
    bool Boxed(const QString& text) const
    {
        for (const QString& b : Boxes())
            if (b.contains(text))
                return true;
        return false;
    }

    CaptureCommands* commands = nullptr;
    int okCancel = IDOK;
};

// A packed 8-bit gray DIB, bottom-up, with its table.
TW_HANDLE GrayDib(int w, int h, int value)
{
    // DIB rows are padded to a multiple of 4 bytes: a width of 1001 gives (1001 + 3) / 4 * 4 =
    // 1004, while 64 stays 64.
    const int stride = (w + 3) / 4 * 4;
    // A 40-byte header, 256 table entries of 4 bytes (1024) and the pixels. For 1001 x 998 that is
    // 1064 + 1004 * 998 = 1003056 bytes.
    const size_t size = 40 + 1024 + size_t(stride) * size_t(h);
    TW_HANDLE block = TwGlobalAlloc(size);
    unsigned char* p = TwGlobalLock(block);
    // The header fields are written at their fixed little-endian offsets: header size, width,
    // height, planes and bits per pixel. The positive height is what marks the rows as bottom-up.
    qToLittleEndian<quint32>(40, p);
    qToLittleEndian<qint32>(w, p + 4);
    qToLittleEndian<qint32>(h, p + 8);
    qToLittleEndian<quint16>(1, p + 12);
    qToLittleEndian<quint16>(8, p + 14);
    // Sets blue, green and red of entry i to i and leaves the fourth, reserved byte alone, so a
    // pixel value of 90 means the gray 90, 90, 90.
    for (int i = 0; i < 256; ++i)
        std::memset(p + 40 + 4 * i, i, 3);
    std::memset(p + 40 + 1024, value, size_t(stride) * size_t(h));
    // The caller owns the block and releases it with TwGlobalFree.
    return block;
}

} // namespace

TEST(SensorWalks, TheRunningProgramRulesOfBothCalls)
{
    // The two calls follow different rules. The pre-check lets some programs pass when they are
    // alone, and the order of the list counts: VLUMA before KALSEN passes, KALSEN before VLUMA is
    // refused. The input data call refuses in every row that names a capture program. TeskPano and
    // TESKPANO.EXE give the same result, so neither case nor the ending may matter.
    const struct {
        QStringList running;
        bool prepareRefuses;
        bool inputDataRefuses;
    } cases[] = {
        {{}, false, false},
        {{"bash", "tesk-zirure"}, false, false},
        {{"TESKPANO.EXE"}, false, true},
        {{"TeskPano"}, false, true},
        {{"TESKPANO.EXE", "TESKINTRO.EXE"}, true, true},
        {{"TESKINTRA.EXE"}, true, true},
        {{"TeskIntro"}, true, true},
        {{"VLUMA-CAPTURE.EXE", "KALSEN-CAPTURE.EXE"}, false, true},
        {{"KALSEN-CAPTURE.EXE", "VLUMA-CAPTURE.EXE"}, true, true},
        {{"ARCZ-CAPTURE.EXE", "KALSEN-CAPTURE.EXE"}, false, true},
        {{"Stella.exe"}, true, true},
        {{"Tesk-Camera.exe"}, false, true},
        {{"TeskCamera"}, false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PrepareCaptureFindsProgramOpen(c.running), c.prepareRefuses) << c.running.join(',').toStdString();
        EXPECT_EQ(InputDataCallFindsProgramOpen(c.running), c.inputDataRefuses) << c.running.join(',').toStdString();
    }
}

TEST(SensorWalks, OutputFoldersAreOneSafeComponentAndNeverShared)
{
    QTemporaryDir base;
    // A fixed stamp makes two captures of one patient collide on purpose.
    const QString stamp = QStringLiteral("[20261216_101010]");
    const QString first = AcquisitionOutputFolder(base.path(), QStringLiteral("C-1001"), stamp);
    EXPECT_EQ(first, QDir(base.path()).filePath(QStringLiteral("slice/C-1001[20261216_101010]")));
    // The folder has to exist for the second call to meet a collision. That call must then pick
    // another name beside it, not one inside it.
    ASSERT_TRUE(QDir().mkpath(first));
    const QString second = AcquisitionOutputFolder(base.path(), QStringLiteral("C-1001"), stamp);
    EXPECT_NE(second, first);
    EXPECT_EQ(QFileInfo(second).absolutePath(), QFileInfo(first).absolutePath());
    // IDs that would change the path if joined as they are: a/b, for example, would put the folder
    // one level deeper, in slice/a. The result has to stay a direct child of slice.
    for (const char* id : {"../../etc", "a/b", "..", "x\\y"}) {
        const QString folder = AcquisitionOutputFolder(base.path(), QLatin1String(id), stamp);
        EXPECT_EQ(QFileInfo(folder).absolutePath(), QDir(base.path()).filePath(QStringLiteral("slice"))) << id;
        EXPECT_FALSE(QFileInfo(folder).fileName().contains(QLatin1Char('/'))) << id;
    }
}

TEST_F(Sensor, PrepareCaptureToleratesOneMarkedProgramAlone)
{
    ListPatients({Patient()}, {0});
    const struct {
        std::vector<const char*> run;
        bool passes;
    } cases[] = {{{}, true},
                 {{"TeskPano.exe"}, true},
                 {{"TeskPano.exe", "TeskTmj.exe"}, false},
                 {{"TeskIntra.exe"}, false},
                 {{"VLuma-Capture.exe", "KALSEN-CAPTURE.exe"}, true},
                 {{"KALSEN-CAPTURE.exe", "VLuma-Capture.exe"}, false}};
    for (const auto& c : cases) {
        for (const char* program : c.run)
            ASSERT_GT(RunIdle(QLatin1String(program)), 0) << program;
        tz::ClearRecordedMessageBoxes();
        EXPECT_EQ(form->PrepareCapture(), c.passes) << (c.run.empty() ? "none" : c.run.front());
        if (!c.passes) {
            EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 20)});
        }
        // The next row looks at the processes that are running, so the programs of this row have
        // to be gone, not merely told to end, before the loop goes on.
        launch::EndStandIns(home);
        ASSERT_TRUE(WaitFor([&] {
            for (const char* program : c.run)
                if (Running(QLatin1String(program)))
                    return false;
            return true;
        }));
    }
    // Reconstructions, and the patient selection.
    view->Session().m_bCTReconBusy = 1;
    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(form->PrepareCapture());
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 18)});
    // Cleared so that the next refusal can only come from the two selected patients.
    view->Session().m_bCTReconBusy = 0;
    ListPatients({Patient(), MakePatient(QStringLiteral("C-2"), QStringLiteral("Two"))}, {0, 1});
    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(form->PrepareCapture());
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 13)});
    // Short of disk space: the question, No, still short.
    ListPatients({Patient()}, {0});
    freeMB = {1000};
    tz::ClearRecordedMessageBoxes();
    EXPECT_FALSE(form->PrepareCapture());
    EXPECT_EQ(Boxes().back(), GetMultiString(18, 92));
}

TEST_F(Sensor, TheButtonTakesTheConfiguredWay)
{
    InstallEngine();
    Install("RVGCapture.exe");
    const QString stella = Install("CS7600/Stella.exe");
    ASSERT_FALSE(stella.isEmpty());
    Main("LOCAL", "STELLA_PATH", stella);
    Option("RVGCapture", "Result", QStringLiteral("1"));
    std::vector<QString> handOffs;
    // Records the hand-off as program/flag and reports success without starting anything. A row
    // that expects another way can thus also prove that this one was not taken.
    form->m_fnCallCaptureSW = [&](CSelPatForm*, const QString& program, int flag) {
        handOffs.push_back(program + QStringLiteral("/%1").arg(flag));
        return true;
    };
    // The rows fix the precedence: CS7600 wins over everything, then the dual question decides,
    // then RVG, then the scanner, and with nothing set the call goes to TeskIntra.exe. Cancel in
    // the dual question leads to the scanner even though UseTwain is 0 and RVG is 1 in that row,
    // and an answer other than OK or Cancel starts nothing.
    const struct {
        const char* name;
        int cs7600, dual, rvg, useTwain;
        int answer;
        const char* way; // stella, rvg, twain, intra, none
    } cases[] = {{"cs7600 over all", 1, 1, 1, 1, IDOK, "stella"},
                 {"dual OK", 0, 1, 1, 0, IDOK, "rvg"},
                 {"dual Cancel takes the scanner", 0, 1, 1, 0, IDCANCEL, "twain"},
                 {"dual other answer", 0, 1, 0, 0, IDABORT, "none"},
                 {"rvg", 0, 0, 1, 1, IDOK, "rvg"},
                 {"scanner", 0, 0, 0, 1, IDOK, "twain"},
                 {"nothing set", 0, 0, 0, 0, IDOK, "intra"}};
    ListPatients({Patient()}, {0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four switches are written for every row, so nothing is left over from the row
        // before. They are changed after the toolbar was built, so the button has to read them
        // when it is clicked.
        Main("LOCAL", "SENSOR_CS7600", QString::number(c.cs7600));
        Main("TWAIN", "UseTwain", QString::number(c.useTwain));
        Intra("Capture Info", "DualCapture", QString::number(c.dual));
        Intra("Capture Info", "CS_RVG5200", QString::number(c.rvg));
        okCancel = c.answer;
        handOffs.clear();
        // The log, the review dialog and the boxes are reset together. Otherwise Started(),
        // Review() and Boxes() would still answer for the previous row.
        QFile::remove(LogPath());
        commands->DeleteReviewDialog();
        tz::ClearRecordedMessageBoxes();
        QTest::mouseClick(toolbar->Button(kTbXzor), Qt::LeftButton);
        const QString way = QLatin1String(c.way);
        if (way == QLatin1String("stella")) {
            ASSERT_TRUE(WaitFor([&] { return Started(QStringLiteral("Stella.exe")); }));
            const Start s = FirstStart(QStringLiteral("Stella.exe"));
            ASSERT_EQ(s.args.size(), 1);
            EXPECT_TRUE(s.args[0].endsWith(QLatin1String("/InputData.xml")));
            // The import of this run has to finish before the next row clicks the button again.
            WaitViewJobs(view.get());
        } else if (way == QLatin1String("rvg")) {
            ASSERT_NE(Review(), nullptr);
            // The dialog is created at the click but stays hidden while the program is still
            // capturing.
            EXPECT_FALSE(Review()->isVisible());
            ASSERT_TRUE(WaitFor([&] { return Images() == 1; }, 20000));
            EXPECT_TRUE(Started(QStringLiteral("RVGCapture.exe")));
        } else if (way == QLatin1String("twain")) {
            // No source manager in this program folder.
            ASSERT_FALSE(Boxes().empty());
            EXPECT_EQ(Boxes().back(), QStringLiteral("Unable to load Twain Driver."));
            EXPECT_EQ(Review(), nullptr);
        } else if (way == QLatin1String("intra")) {
            EXPECT_EQ(handOffs, std::vector<QString>{QStringLiteral("TeskIntra.exe/0")});
        } else {
            EXPECT_TRUE(handOffs.empty());
            EXPECT_EQ(Review(), nullptr);
            EXPECT_EQ(Boxes().size(), 1u); // the question only
        }
        if (way != QLatin1String("intra")) {
            EXPECT_TRUE(handOffs.empty());
        }
        // The first row has the dual switch set too, but CS7600 decides before the question is
        // reached, so no question may appear there. The question is looked for at the front
        // because the scanner's box can follow it.
        const bool asked = c.dual && !c.cs7600;
        ASSERT_EQ(!Boxes().empty() && Boxes().front() == QStringLiteral("rvg 5200 센서를 촬영하시겠습니까?"), asked);
    }
}

TEST_F(Sensor, TheButtonEndsTheSensorProgramsByTheirExactNames)
{
    form->m_fnCallCaptureSW = [](CSelPatForm*, const QString&, int) { return true; };
    ListPatients({Patient()}, {0});
    const pid_t vendor = RunIdle(QStringLiteral("Acquisition Interface.exe"));
    // Shares its beginning with the vendor program, so a match on part of the name would end it as
    // well.
    const pid_t other = RunIdle(QStringLiteral("Acquisition Interface Tools.exe"));
    ASSERT_GT(vendor, 0);
    ASSERT_GT(other, 0);
    commands->OnIntraOralSensor();
    EXPECT_TRUE(WaitFor([&] { return !tz::IsProcessAlive(vendor); }));
    // Checked only after the vendor program is gone, when the ending has certainly been carried
    // out.
    EXPECT_TRUE(tz::IsProcessAlive(other));
}

TEST_F(Sensor, InputDataXmlAndArgumentIniAsTheProgramReadsThem)
{
    const QString stella = Install("CS7600/Stella.exe");
    PATIENT_TABLE p = Patient();
    // Korean letters, an ampersand and angle brackets test both the UTF-8 encoding and the XML
    // escaping. The cleared birth date tests that an empty value still gets its element and key.
    p.PATIENT_NAME = QStringLiteral("홍길동 & <Kim>");
    p.PATIENT_BIRTH_DATE.clear();
    p.PATIENT_EXAMNAME = QStringLiteral("Intraoral");
    ListPatients({p}, {0});
    // The call must write this old value as BeforeCalled before it replaces it with its own
    // program. The ini check below expects TeskPano.exe, while the member holds the Stella path
    // afterwards.
    form->m_strBeforeCalled = QStringLiteral("TeskPano.exe");
    // The program waits before it writes, so its orders can be read before the import empties the folder.
    tz::IniFile::WriteString(File("CS7600/standin.ini"), "Stella", "DelayMs", "1500");
    form->CallCaptureSWWithInputData(stella);
    EXPECT_TRUE(Boxes().empty());
    ASSERT_TRUE(WaitFor([&] { return Started(QStringLiteral("Stella.exe")); }));
    const QString given = FirstStart(QStringLiteral("Stella.exe")).args.value(0);
    QFile orders(given);
    ASSERT_TRUE(orders.open(QIODevice::ReadOnly)) << given.toStdString();
    const QString xml = File("InputData-copy.xml");
    {
        // The inner block closes the copy, and so flushes it to disk, before Python opens it.
        QFile copy(xml);
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(orders.readAll());
    }
    const QString output = QFileInfo(given).absolutePath();
    EXPECT_EQ(QFileInfo(output).absolutePath(), QDir(store.path()).filePath(QStringLiteral("Temp/slice")));
    EXPECT_TRUE(QFileInfo(output).fileName().startsWith(QLatin1String("C-1001[")));
    EXPECT_EQ(form->m_strBeforeCalled, stella);
    WaitViewJobs(view.get());

    // Python's own parsers read the files, so a mistake shared by the program's writer and reader
    // cannot hide. The script asserts the UTF-16 little-endian byte order mark of the ini, keeps
    // the case of the keys, and switches interpolation off so that percent signs stay as they are.
    const ToolResult read = RunTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral(R"(
import sys, configparser, xml.etree.ElementTree as ET
raw = open(sys.argv[1], 'rb').read()
print(raw.splitlines()[0].decode())
root = ET.fromstring(raw)
print(root.tag)
for e in root:
    print('%s=%s' % (e.tag, e.text or ''))
ini = configparser.ConfigParser(interpolation=None)
ini.optionxform = str
text = open(sys.argv[2], 'rb').read()
assert text[:2] == b'\xff\xfe'
ini.read_string(text.decode('utf-16'))
for s in ini.sections():
    for k, v in ini.items(s):
        print('%s/%s=%s' % (s, k, v))
)"), xml, ArgumentIni()});
    ASSERT_EQ(read.code, 0) << read.out.toStdString();
    const QStringList lines = read.out.trimmed().split(QLatin1Char('\n'));
    // Compared as one list, so the order of elements and keys counts, and an extra or missing one
    // fails as well. The whole name goes into Patient_FirstName, with Patient_LastName left empty,
    // and folders are given as Windows paths.
    const QStringList want = {
        QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>"),
        QStringLiteral("InputData"),
        QStringLiteral("Interface_Version=1"),
        QStringLiteral("Patient_ID=C-1001"),
        QStringLiteral("Patient_FirstName=홍길동 & <Kim>"),
        QStringLiteral("Patient_LastName="),
        QStringLiteral("Patient_DOB="),
        QStringLiteral("Patient_Gender=") + p.PATIENT_SEX,
        QStringLiteral("Study_UID="),
        QStringLiteral("Accession_Number=A77"),
        QStringLiteral("Output_Destination=") + tz::ToWindowsPath(output),
        QStringLiteral("Output_Type=DUAL"),
        QStringLiteral("Output_Character_Set="),
        QStringLiteral("Acquisition_Mode=AG"),
        QStringLiteral("Template_Path="),
        QStringLiteral("UI_Language=ENGLISH"),
        QStringLiteral("Calling_Application_Version=0"),
        QStringLiteral("Teeth_Numbering_System=EUROPEAN"),
        QStringLiteral("Software Info/BeforeCalled=TeskPano.exe"),
        QStringLiteral("Software Info/NowCalled=") + stella,
        QStringLiteral("Software Info/WorkFolder=") + tz::ToWindowsPath(QDir(store.path()).filePath("Temp")),
        QStringLiteral("Patient Info/ChartNo=C-1001"),
        QStringLiteral("Patient Info/Name=홍길동 & <Kim>"),
        QStringLiteral("Patient Info/Sex=") + p.PATIENT_SEX,
        QStringLiteral("Patient Info/Age=44"),
        QStringLiteral("Patient Info/BirthDate="),
        QStringLiteral("Patient Info/ExamName=Intraoral"),
        QStringLiteral("Patient Info/Doctor=Dr. Kim"),
        QStringLiteral("Patient Info/Hospital=Clinic"),
        QStringLiteral("Patient Info/DeviceName=BREVON"),
        QStringLiteral("DCM settings/AppNo=A77"),
    };
    EXPECT_EQ(lines, want);
}

TEST_F(Sensor, TheInputDataCallRefuses)
{
    const QString stella = Install("CS7600/Stella.exe");
    ListPatients({Patient()}, {0});
    // A camera program still open (the pre-check of the scanner would let it pass).
    ASSERT_GT(RunIdle(QStringLiteral("TeskCamera.exe")), 0);
    EXPECT_TRUE(form->PrepareCapture());
    form->CallCaptureSWWithInputData(stella);
    // One box in all, which also shows that the pre-check just before passed without a message.
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 20)});
    // If the text were missing from the language table, the comparison above would match two empty
    // strings and prove little.
    EXPECT_FALSE(GetMultiString(20, 20).isEmpty());
    EXPECT_FALSE(Started(QStringLiteral("Stella.exe")));
    launch::EndStandIns(home);
    ASSERT_TRUE(WaitFor([&] { return !Running(QStringLiteral("TeskCamera.exe")); }));
    // A patient without a name.
    QFile::remove(LogPath());
    tz::ClearRecordedMessageBoxes();
    ListPatients({MakePatient(QStringLiteral("C-9"), QString())}, {0});
    form->CallCaptureSWWithInputData(stella);
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(19, 61)});
    // Short of space, Yes: the work folders freed, both notices, nothing started.
    ListPatients({Patient()}, {0});
    freeMB = {1000};
    answer = IDYES;
    tz::ClearRecordedMessageBoxes();
    form->CallCaptureSWWithInputData(stella);
    const std::vector<QString> boxes = Boxes();
    // Other boxes may come before the two notices, so they are counted from the end. The size
    // check keeps the index in range.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_TRUE(boxes[boxes.size() - 2].startsWith(GetMultiString(18, 91)));
    EXPECT_EQ(boxes.back(), GetMultiString(18, 92));
    // A program that does not start: its box from the waiting job, and the (empty) folder still imported.
    freeMB = {500000};
    tz::ClearRecordedMessageBoxes();
    form->CallCaptureSWWithInputData(File("CS7600/Missing.exe"));
    WaitViewJobs(view.get());
    EXPECT_EQ(Boxes(), std::vector<QString>{GetMultiString(20, 21)});
    // The log was last removed before the patient without a name, so this covers the three calls
    // since then, not only the last one.
    EXPECT_TRUE(StartedNames().isEmpty());
}

TEST_F(Sensor, TheRvgProgramsResultIsTakenAsItComes)
{
    InstallEngine();
    Install("RVGCapture.exe");
    Intra("Capture Info", "CS_RVG5200", QStringLiteral("1"));
    ListPatients({Patient()}, {0});
    // With the values from SetUp, the rows without a result would wait far longer before the
    // program's end is looked at.
    CaptureCommands::s_nRvgFirstWaitMs = 200;
    CaptureCommands::s_nRvgPolls = 5;
    // Three things can end the wait: the result, the end of the program, or the time limit. In the
    // third row the program would live for 60 s, but its result is there early and is taken. In
    // the fourth row neither comes, so the 1500 ms limit ends the wait with nothing taken.
    const struct {
        const char* name;
        const char* result;
        const char* image;
        int lifeMs;
        int limitMs;
        bool taken;
    } cases[] = {{"result and end", "1", "1", 0, tz::kGuiThreadWaitLimitMs, true},
                 {"no result, then the end", "none", "1", 0, tz::kGuiThreadWaitLimitMs, true},
                 {"result early, still running", "1", "1", 60000, tz::kGuiThreadWaitLimitMs, true},
                 {"neither result nor end: the bound", "none", "0", 60000, 1500, false},
                 {"a file that is not there", "1", "missing", 0, tz::kGuiThreadWaitLimitMs, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Option("RVGCapture", "Result", QLatin1String(c.result));
        Option("RVGCapture", "Image", QLatin1String(c.image));
        Option("RVGCapture", "LifeMs", QString::number(c.lifeMs));
        CaptureCommands::s_nRvgWaitLimitMs = c.limitMs;
        QFile::remove(LogPath());
        commands->OnIntraOralSensor();
        ASSERT_NE(Review(), nullptr);
        // The command returns while the program is still running. Timer 3 polls for the result,
        // and its disappearance below is the sign that the wait is over.
        ASSERT_TRUE(toolbar->HasTimer(3));
        const QString resultFile = QDir(commands->SensorFolder()).filePath(QStringLiteral("CaptureInfo.ini"));
        EXPECT_EQ(QDir(commands->SensorFolder()).entryList(QDir::Files).size(), 0); // emptied at the start
        ASSERT_TRUE(WaitFor([&] { return !toolbar->HasTimer(3); }, 20000));
        EXPECT_TRUE(Started(QStringLiteral("RVGCapture.exe")));
        // Also holds for the two rows with a life of 60000 ms, so the program must be ended by the
        // command and not merely left behind.
        EXPECT_FALSE(Running(QStringLiteral("RVGCapture.exe")));
        EXPECT_EQ(Images(), c.taken ? 1 : 0);
        EXPECT_EQ(Review()->isVisible(), c.taken);
        // A result that was taken is removed, and the bounded row never wrote one. Only the row
        // that names a missing image leaves its result file in place.
        EXPECT_EQ(QFileInfo::exists(resultFile), !c.taken && QLatin1String(c.image) != QLatin1String("0"));
        if (c.taken) {
            EXPECT_EQ(Review()->m_nProcessingMode, 1);
        }
        // Timer 2 starts the next run in continuous mode, which is not set here.
        EXPECT_FALSE(toolbar->HasTimer(2));
    }
}

TEST_F(Sensor, ContinuousRvgRunsUntilARunBringsNothing)
{
    InstallEngine();
    Install("RVGCapture.exe");
    Intra("Capture Info", "CS_RVG5200", QStringLiteral("1"));
    Main("TWAIN", "Continuous", QStringLiteral("1"));
    ListPatients({Patient()}, {0});
    Option("RVGCapture", "Result", QStringLiteral("1"));
    commands->OnIntraOralSensor();
    ASSERT_TRUE(WaitFor([&] { return Images() == 1; }, 20000));
    EXPECT_TRUE(toolbar->HasTimer(2));
    ASSERT_TRUE(WaitFor([&] { return Images() == 2; }, 20000));
    // Has to be set before the third run reads its options, so that this run ends without an
    // image.
    Option("RVGCapture", "Image", QStringLiteral("0"));
    // Two runs with an image and a third without one make three starts. The third start alone
    // would not show that the repeating has stopped, so timer 2 has to be gone as well.
    ASSERT_TRUE(WaitFor([&] {
        int runs = 0;
        for (const QString& n : StartedNames())
            runs += n == QLatin1String("RVGCapture.exe");
        return runs == 3 && !toolbar->HasTimer(2);
    }, 30000));
    EXPECT_EQ(Images(), 2);
    // The review dialog keeps the patient of the button for what it saves, in the 2D import's work folder.
    EXPECT_EQ(Review()->m_strChartNo, QStringLiteral("C-1001"));
    EXPECT_EQ(Review()->m_strSaveFolder, QDir(store.path()).filePath(QStringLiteral("Temp")));
}

TEST_F(Sensor, ScannerImagesEnterOneReviewDialog)
{
    Main("TWAIN", "UseTwain", QStringLiteral("1"));
    ListPatients({Patient()}, {0});
    // Without a source manager the button stops at its box, but has taken the patient.
    commands->OnIntraOralSensor();
    EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Unable to load Twain Driver.")});
    // Timer 1 repeats the scan when Continuous is set, except for TAIWAN with ReleaseTwain at 1.
    // CopyImage returns the Continuous switch in all four rows, also in the one where the timer
    // stays off.
    const struct {
        int continuous;
        const char* language;
        int release;
        bool timer;
    } cases[] = {{0, "USA", 1, false}, {1, "USA", 1, true}, {1, "TAIWAN", 1, false}, {1, "TAIWAN", 0, true}};
    int n = 0;
    for (const auto& c : cases) {
        Main("TWAIN", "Continuous", QString::number(c.continuous));
        Main("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", QLatin1String(c.language));
        Intra("Setting", "ReleaseTwain", QString::number(c.release));
        TW_HANDLE dib = GrayDib(1001, 998, 40 + n);
        TW_IMAGEINFO info{};
        EXPECT_EQ(toolbar->CopyImage(dib, info), c.continuous);
        // The handle still belongs to the caller after the hand-over, so the test frees it, while
        // the dialog keeps its own image.
        TwGlobalFree(dib);
        ++n;
        ASSERT_NE(Review(), nullptr);
        EXPECT_EQ(Images(), n);
        EXPECT_TRUE(Review()->isVisible());
        EXPECT_EQ(Review()->m_nProcessingMode, 0);
        EXPECT_EQ(Review()->m_strChartNo, QStringLiteral("C-1001"));
        EXPECT_EQ(toolbar->HasTimer(1), c.timer) << c.continuous << c.language << c.release;
        // Arms the timer in the rows that left it off too, so that OnTimer(1) leaves every row in
        // the same state, and the next HasTimer(1) only sees what its own CopyImage did.
        toolbar->SetTimer(1, 0);
        toolbar->OnTimer(1); // stops it (the repeat itself asks the source manager again, which is not here)
    }
    const QImage& first = *Review()->m_Records[0];
    // Both sides are rounded up to a multiple of 4: 1001 becomes 1004 and 998 becomes 1000.
    EXPECT_EQ(first.width(), 1004);
    EXPECT_EQ(first.height(), 1000);
    // A bitmap the hand-over cannot read adds nothing.
    TW_HANDLE bad = TwGlobalAlloc(20);
    TW_IMAGEINFO info{};
    toolbar->CopyImage(bad, info);
    TwGlobalFree(bad);
    EXPECT_EQ(Images(), n);
}

TEST_F(Sensor, AutoSaveSavesTheScannerImageAtOnce)
{
    Main("TWAIN", "UseTwain", QStringLiteral("1"));
    Main("TWAIN", "AutoSave", QStringLiteral("1"));
    ListPatients({Patient()}, {0});
    // Pressed only to take over the patient. It stops at the missing source manager, and that box
    // is the one the last check expects.
    commands->OnIntraOralSensor();
    // Makes sure that the dialog found below was created by CopyImage.
    Review() == nullptr ? void() : commands->DeleteReviewDialog();
    TW_HANDLE dib = GrayDib(64, 48, 90);
    TW_IMAGEINFO info{};
    toolbar->CopyImage(dib, info);
    TwGlobalFree(dib);
    ASSERT_NE(Review(), nullptr);
    // Saved as a capture of the patient in the 2D import's incoming folder, without a click.
    const QDir incoming(QDir(store.path()).filePath(QStringLiteral("Temp/slice")));
    const QStringList captures = incoming.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Exactly one folder, so the image was saved once, and the index below is valid.
    ASSERT_EQ(captures.size(), 1);
    EXPECT_TRUE(captures[0].startsWith(QLatin1String("C-1001[")));
    const QString captureInfo = QDir(incoming.filePath(captures[0])).filePath(QStringLiteral("CaptureInfo.ini"));
    EXPECT_EQ(tz::IniFile::ReadString(captureInfo, QStringLiteral("Patient Info"), QStringLiteral("ChartNo")), QStringLiteral("C-1001"));
    EXPECT_EQ(tz::IniFile::ReadString(captureInfo, QStringLiteral("Patient Info"), QStringLiteral("ImageCount")), QStringLiteral("1"));
    EXPECT_EQ(tz::IniFile::ReadString(captureInfo, QStringLiteral("Image Info = 00"), QStringLiteral("Width")), QStringLiteral("64"));
    // Only the box from the button press is there, so the automatic save asked and reported
    // nothing.
    EXPECT_EQ(Boxes(), std::vector<QString>{QStringLiteral("Unable to load Twain Driver.")});
}
