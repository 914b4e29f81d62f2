// The chart program's capture call against the stand-in capture programs, the test server and python3's
// configparser as the reader of the hand-off files.
#include "common/EnvVar.h"
#include "BridgeTestCommon.h"

#include "BridgeState.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CaptureCall.h"
#include "CommandLine.h"
#include "DbSettings.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientHandOff.h"
#include "Paths.h"
#include "Process.h"
#include "SysUtil.h"
#include "common/DayLog.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

const QString kBridge = QStringLiteral("/opt/tesk-zirure/qmzbridge");
// The line that says the command is over. Tests look for it last in a finished call, and for its
// absence when the capture program is missing and the window stays open.
const QString kEnd = QStringLiteral("##### End QMZBridge #####");

std::string S(const QString& s) { return s.toStdString(); }

using bt::ReadStarts;
using bt::Start;
using bt::WaitUntil;

// A file that cannot be opened and an empty file both give an empty array. Comparing with a text
// such as "kept" therefore also proves that the file is still there, while comparing with an empty
// array cannot tell the two cases apart.
QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The sections of an INI file as python3's configparser reads them: {section: {key: value}}; an empty object for a
// file that is not there.
QJsonObject PythonIni(const QString& path)
{
    // The script reads strictly: a section or key written twice raises an error and python3 ends
    // with a non-zero code. Setting optionxform to str keeps the case of the keys, which
    // configparser would otherwise lower, and without interpolation a percent sign in a path is
    // plain text. configparser skips a file it cannot find, so a missing file prints an empty
    // object rather than failing.
    const ToolResult r = Python(QStringLiteral(
        "import configparser, json, sys\n"
        "c = configparser.ConfigParser(interpolation=None, strict=True)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1], encoding='utf-8')\n"
        "print(json.dumps({s: dict(c[s].items()) for s in c.sections()}))\n"),
        {path});
    // EXPECT rather than ASSERT, because an ASSERT can only return from a void function. After a
    // failure the text does not parse as JSON, so the caller goes on with an empty object.
    EXPECT_EQ(r.code, 0) << S(r.out);
    return QJsonDocument::fromJson(r.out.toUtf8()).object();
}

// A missing section and a section without keys both come back as an empty object, so compare the
// whole file where the difference matters.
QJsonObject Section(const QJsonObject& ini, const char* name) { return ini.value(QLatin1String(name)).toObject(); }

// The texts of the bridge log, time stamps taken off.
QStringList LogTexts(const QString& path)
{
    // Matches a stamp such as "[09:05:07.123] ", including the blank after the bracket. Being
    // static, the expression is built once for the whole run.
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] "));
    QStringList out;
    // The line is a copy because remove() changes it in place.
    for (QString line : ReadLogLines(path)) {
        // A line without a stamp fails the test but is still returned unchanged, so the order
        // checks that follow report on the full log.
        EXPECT_TRUE(stamp.match(line).hasMatch()) << S(line);
        out << line.remove(stamp);
    }
    return out;
}

// True when the lines appear in the log in this order (other lines may stand between them).
::testing::AssertionResult InOrder(const QStringList& log, const QStringList& lines)
{
    // The search goes on behind the last hit, so a text wanted twice needs two log lines. With the
    // log A, B, A the lines A, A match at 0 and 2, while B, B fails: B is found at 1, and from 2
    // on there is none.
    qsizetype at = 0;
    for (const QString& want : lines) {
        // indexOf compares whole entries. Wanting "PATIENT_ID : " thus proves that nothing follows
        // the colon, and "PATIENT_ID : C-1" would not match it.
        at = log.indexOf(want, at);
        if (at < 0)
            return ::testing::AssertionFailure() << "missing in order: \"" << S(want) << "\" in\n"
                                                 << S(log.join(QLatin1Char('\n')));
        ++at;
    }
    return ::testing::AssertionSuccess();
}

QStringList Entries(const QString& folder)
{
    // Hidden brings in dot files, and System brings in pipes and broken links, which a plain
    // listing would leave out. A folder that does not exist also gives an empty list, so tests
    // that want an emptied folder check with isDir() that it is still there.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// symlink() does not look at the target, so broken links can be made too. It fails when something
// already has the link's name or when the folder to hold the link does not exist.
bool MakeLink(const QString& target, const QString& link) { return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0; }

// A program folder of the bridge's own: its main settings name the test server as a MySQL server with the test
// account; the stand-in capture programs are copied into it under the programs' names and only processes run
// from it are seen by the process look-ups, so tests running beside it cannot end each other's programs.
class BridgeHome {
public:
    explicit BridgeHome(const TestDb& db)
    {
        home = m_home.path();
        log = QDir(home).filePath(QStringLiteral("standins.log"));
        tz::IniFile::WriteString(Ini(), QStringLiteral("SERVER"), QStringLiteral("IP"), db.host);
        tz::IniFile::WriteString(Ini(), QStringLiteral("SERVER"), QStringLiteral("DBPORT"), QString::number(db.port));
        tz::IniFile::WriteString(Ini(), QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"),
                                 QStringLiteral("MySQL"));
        WriteDbAccount({db.user, db.password});
        QDir().mkpath(QDir(home).filePath(QStringLiteral("Log")));
        // Set in this process, so that programs started later by the bridge or by RunIdle()
        // inherit it and write to the log this object reads.
        qputenv("TZ_STANDIN_LOG", QFile::encodeName(log));
        // The path is resolved first, because a temporary folder reached through a link would not
        // match the path of a running program. The closing slash keeps a sibling out: with
        // "/tmp/a/" as prefix, "/tmp/ab/x.exe" does not match.
        const QString prefix = QDir(home).canonicalPath() + QLatin1Char('/');
        // The prefix is captured by value because the function is used long after this constructor
        // has returned. The destructor has to take it away again, or the next test would look for
        // processes in this test's folder.
        SetProcessScope([prefix](const tz::ProcessEntry& e) { return e.exePath.startsWith(prefix); });
        // The path for the current day is worked out once. Log() reads this same path, and all
        // calls made through this object share it.
        state.logPath = BridgeLogPath(QDate::currentDate());
    }
    ~BridgeHome()
    {
        // No stand-in outlives its test.
        const QString prefix = QDir(home).canonicalPath() + QLatin1Char('/');
        // The log may name programs that ended long ago and whose pid now belongs to something
        // else. Each process is therefore read afresh and ended only if its program file lies in
        // this folder. The folder must still exist at this point: canonicalPath() is empty for a
        // missing one, and the prefix would shrink to "/", which fits any program.
        for (const Start& s : ReadStarts(log)) {
            tz::ProcessEntry e;
            if (tz::ReadProcessEntry(s.pid, &e) && e.exePath.startsWith(prefix))
                tz::TerminateProcess(s.pid, 1000);
        }
        SetProcessScope({});
        qunsetenv("TZ_STANDIN_LOG");
    }
    BridgeHome(const BridgeHome&) = delete;
    BridgeHome& operator=(const BridgeHome&) = delete;

    QString Ini() const { return QDir(home).filePath(QStringLiteral("ViriVedoza.ini")); }
    QString File(const QString& name) const { return QDir(home).filePath(name); }
    QString ArgumentIni() const { return File(QStringLiteral("Argument.ini")); }
    QString TwainIni() const { return File(QStringLiteral("Twain.ini")); }
    // Writes the unit family that chooses between the capture programs. An empty text leaves the
    // key in the file without a value, as some rows of the selection test want it.
    void SetMode(const QString& mode) const
    {
        tz::IniFile::WriteString(Ini(), QStringLiteral("LOCAL"),
                                 QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"), mode);
    }
    // Copies the stand-in into the program folder under name (made executable); its full path.
    QString Install(const QString& name) const { return standins::InstallStandIn(home, name); }
    // Starts an installed stand-in as an idle program (it lives two minutes); its pid once it has logged its start.
    pid_t RunIdle(const QString& name) const
    {
        // Install() gives an empty path on failure. That becomes the same -1 as a failed start, so
        // callers need just one check for a pid above zero.
        const QString path = Install(name);
        const pid_t pid = path.isEmpty() ? -1 : tz::StartProcess(path, {}, home);
        if (pid <= 0)
            return -1;
        tz::ReleaseProcess(pid);
        // The start must be in the log before the pid is handed out. Call() takes the logged pids
        // as already seen; an idle program that logged later would look like one the bridge had
        // started, and the timer would end it.
        WaitUntil([&] {
            for (const Start& s : ReadStarts(log))
                if (s.pid == pid)
                    return true;
            return false;
        });
        return pid;
    }
    std::vector<Start> Starts() const { return ReadStarts(log); }
    QStringList Log() const { return LogTexts(state.logPath); }

    // Runs the call. Every program it starts is handed to look while it runs, and ended afterwards (the stand-ins
    // would live two minutes): the bridge then sees its capture program end.
    CaptureCallEnd Call(const QStringList& args, const std::function<void(const Start&)>& look = {})
    {
        // The starts logged so far, including idle programs and those of earlier calls on this
        // object. The timer reports and ends only pids that are not in this set.
        std::set<pid_t> seen;
        for (const Start& s : Starts())
            seen.insert(s.pid);
        QElapsedTimer since;
        since.start();
        // The timer lives in the thread that runs the call, so its ticks arrive only because the
        // bridge handles Qt events while it waits for the capture program. A wait that blocks the
        // event loop would leave the program running and the tests without a start.
        QTimer timer;
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (const Start& s : Starts()) {
                if (seen.count(s.pid))
                    continue;
                // Marked before anything is done with it, so that a later tick, which reads the
                // whole log again, does not handle the same start twice.
                seen.insert(s.pid);
                // The order matters: look reads the hand-off files first and the signal comes
                // after it. The bridge resets the TWAIN output once the program has ended, so a
                // signal sent earlier would let look see the files in their state after the
                // capture.
                started.push_back(s);
                if (look)
                    look(s);
                ::kill(s.pid, SIGTERM);
            }
            // A program that never says it started would keep the bridge waiting: after a minute every child
            // of this test run from the program folder is ended (the test then misses its start).
            if (since.elapsed() > 60000) {
                // The parent pid keeps programs of other test processes out, and SIGKILL cannot be
                // caught or put off. The branch runs again on each later tick, so a program
                // started after the first round is ended as well.
                std::vector<tz::ProcessEntry> all;
                tz::ListProcesses(&all);
                for (const tz::ProcessEntry& e : all)
                    if (e.parentPid == ::getpid() && e.exePath.startsWith(QDir(home).canonicalPath()))
                        ::kill(e.pid, SIGKILL);
            }
        });
        timer.start();
        // Does not return before the command is over; the timer works inside this line. The state
        // is passed on from call to call, and with it the log path.
        const CaptureCallEnd end = CallCaptureProgram(state, bridge::CommandLine(kBridge, args));
        timer.stop();
        return end;
    }

    // The path as ProgramHome gives it, without links resolved. The tests compare it with the
    // arguments the capture program received, so the bridge has to hand the path on in this form.
    QString home;
    QString log;
    BridgeState state;
    // Grows from call to call and is not cleared. A test that calls several times counts the
    // starts of all its calls together.
    std::vector<Start> started;  // the programs the last calls started

private:
    ProgramHome m_home;
};

// Writes a patient file with CRLF line ends and returns its path, or an empty string when it could
// not be written. The address and the phone number are there to be left out: the hand-off is
// compared as a whole and must not contain them. Both values are filled in at one go, so an ID
// that contains "%2" would not be replaced again.
QString PatientIni(const QString& path, const QString& id, const QString& name = QStringLiteral("Hong Gildong"))
{
    const QString text = QStringLiteral("[PatientInfo]\r\nPATIENT_ID=%1\r\nPATIENT_NAME=%2\r\nPATIENT_SEX=Female\r\n"
                                        "PATIENT_BIRTH_DATE=19800101\r\nPATIENT_ADDR=1 Main Street\r\n"
                                        "PATIENT_DOCTOR=Dr. Kim\r\nPATIENT_PHON1=010-1234-5678\r\n"
                                        "PATIENT_EXAMNAME=Panorama\r\n")
                             .arg(id, name);
    return bt::PutFile(path, text.toUtf8()) ? path : QString();
}

// Caption and text in one line for failure messages. The tests stream BoxTexts().front() behind a
// check for an empty list; gtest evaluates that part only when the check fails, so there is a
// first box to show.
std::vector<QString> BoxTexts()
{
    std::vector<QString> out;
    for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
        out.push_back(c.caption + QStringLiteral(" | ") + c.text);
    return out;
}

class CaptureCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // A fatal failure here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(db.ok()) << S(db.error);
        ASSERT_TRUE(scratch.isValid());
        // The main settings written by BridgeHome name the server and the account but no database.
        // This variable leads the bridge to the test's own database and has to be set before a
        // call connects.
        qputenv("TESK_ZIRURE_DATABASE", db.database.toUtf8());
        ASSERT_TRUE(db.Connect(conn));
        // The bridge reads the image store from this table. One test drops it to see what a call
        // does when the query fails.
        ASSERT_TRUE(conn.Execute(QStringLiteral(
            "CREATE TABLE setting (SET_ID varchar(8) NOT NULL, HOSPITAL_NAME varchar(255) NULL, "
            "CON_NFS_PATH varchar(512) NULL, CON_NFS_ID varchar(255) NULL, CON_NFS_PASS varchar(512) NULL, "
            "IMAGE_PATH varchar(512) NULL, PRIMARY KEY (SET_ID))")))
            << S(conn.GetDBErrorText());
        // Left without rows here. The test of refused folders adds a storage to show that its path
        // is protected as well as those in the setting table.
        ASSERT_TRUE(conn.Execute(QStringLiteral(
            "CREATE TABLE storagemgr (STORAGE_NO varchar(8) NOT NULL, STORAGE_NICKNAME varchar(255) NULL, "
            "STORAGE_PATH varchar(512) NULL, STORAGE_ID varchar(255) NULL, STORAGE_PWD varchar(512) NULL, "
            "STORAGE_LOCALPATH varchar(512) NULL, PRIMARY KEY (STORAGE_NO))")))
            << S(conn.GetDBErrorText());
        // Two levels deep, so that tests can name the store itself and also "store", the folder
        // that holds it, which must be refused for another reason.
        store = Scratch(QStringLiteral("store/Images"));
        ASSERT_TRUE(QDir().mkpath(store));
        // The earlier row names a store that is gone; the bridge takes the last row.
        ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO setting (SET_ID, CON_NFS_PATH, IMAGE_PATH) VALUES "
                                                "('0', '', 'D:\\\\Retired'), ('1', ?, ?)"),
                                 {QString(), tz::ToWindowsPath(store)}))
            << S(conn.GetDBErrorText());
        // Boxes are collected instead of waiting for somebody to press a button. Clearing the list
        // drops what an earlier test in the same process left behind.
        tz::SetMessageBoxRecording(true);
        tz::ClearRecordedMessageBoxes();
    }
    void TearDown() override
    {
        tz::SetMessageBoxRecording(false);
        qunsetenv("TESK_ZIRURE_DATABASE");
    }

    QString Scratch(const QString& relative) const { return QDir(scratch.path()).filePath(relative); }

    // Members are destroyed in reverse order, so the connection goes before the database it is
    // connected to.
    TestDb db{false};
    CDBConnection conn{DB_KIND_MYSQL};
    QTemporaryDir scratch;
    QString store;
};

// ---------------------------------------------------------------------------------------------------------------

struct SelectionRow {
    const char* mode;
    const char* word;
    QStringList present;   // files of the program folder; a name ending in "/" is a folder
    const char* started;   // the file that runs, as installed; empty: nothing starts
    // The bridge's own spelling of the name, which may differ from the installed file:
    // "kalsen-capture" runs, but is called "KALSEN-CAPTURE.exe". Where no program is found it is
    // the last name tried, and it is empty where the unit has no program for the word.
    const char* called;    // the program's name in the hand-off and the log
};

TEST_F(CaptureCallTest, TheUnitFamilyAndTheWordChooseTheCaptureProgram)
{
    // Where two files are present, the first is the one to start and the second proves the
    // preference or that it is not considered. For KALSEN and "pano", KALSEN-CAPTURE.exe wins over
    // Tesk-Pano_KSN.exe; with BREVON-C the same KALSEN-CAPTURE.exe is passed over for
    // TeskPano.exe. A change in the search order must show up in these rows.
    const std::vector<SelectionRow> rows = {
        {"V-LUMA", "cbct", {"VLuma-Capture.exe", "Tesk-Capture.exe"}, "VLuma-Capture.exe", "VLuma-Capture.exe"},
        {"V-LUMA_S", "pano", {"VLuma-Capture.exe", "TeskPano.exe"}, "VLuma-Capture.exe", "VLuma-Capture.exe"},
        {"V-LUMA_ALL", "Cephalo", {"VLuma-Capture.exe"}, "VLuma-Capture.exe", "VLuma-Capture.exe"},
        {"ARC-Z_ALL", "ceph", {"ArcZ-Capture.exe", "KALSEN-CAPTURE.exe"}, "ArcZ-Capture.exe", "ArcZ-Capture.exe"},
        {"ARC-Z", "cbct", {"ArcZ-Capture.exe"}, "ArcZ-Capture.exe", "ArcZ-Capture.exe"},
        {"BREVON", "pano", {"Tesk-Pano_BVN.exe", "TeskPano.exe"}, "Tesk-Pano_BVN.exe", "Tesk-Pano_BVN.exe"},
        {"BREVON-C", "panorama", {"TeskPano.exe", "KALSEN-CAPTURE.exe"}, "TeskPano.exe", "TeskPano.exe"},
        {"BREVON", "cephalo", {"Tesk-Ceph_BVN.exe", "TeskCep.exe"}, "Tesk-Ceph_BVN.exe", "Tesk-Ceph_BVN.exe"},
        {"BREVON", "ceph", {"TeskCep.exe", "Tesk-Ceph_KSN.exe"}, "TeskCep.exe", "TeskCep.exe"},
        {"KALSEN", "pano", {"KALSEN-CAPTURE.exe", "Tesk-Pano_KSN.exe"}, "KALSEN-CAPTURE.exe", "KALSEN-CAPTURE.exe"},
        {"KALSEN-C", "cbct", {"Tesk-CT_KSN.exe", "Tesk-Capture.exe"}, "Tesk-CT_KSN.exe", "Tesk-CT_KSN.exe"},
        {"", "panorama", {"Tesk-Pano_KSN.exe", "TeskPano.exe"}, "Tesk-Pano_KSN.exe", "Tesk-Pano_KSN.exe"},
        {"FALMERO", "cephalo", {"Tesk-Ceph_KSN.exe", "TeskCep.exe"}, "Tesk-Ceph_KSN.exe", "Tesk-Ceph_KSN.exe"},
        {"TMJ", "cbct", {"Tesk-Capture.exe", "TeskPano.exe"}, "Tesk-Capture.exe", "Tesk-Capture.exe"},
        {"", "pano", {"TeskPano.exe", "Tesk-Capture.exe"}, "TeskPano.exe", "TeskPano.exe"},
        {"KALSEN", "ceph", {"TeskCep.exe", "Tesk-Pano_KSN.exe"}, "TeskCep.exe", "TeskCep.exe"},
        // Builds for this system may differ in case and lack ".exe"; a folder of the name is no program.
        {"KALSEN", "pano", {"kalsen-capture", "Tesk-Pano_KSN.exe"}, "kalsen-capture", "KALSEN-CAPTURE.exe"},
        {"BREVON", "pano", {"TESK-PANO_BVN"}, "TESK-PANO_BVN", "Tesk-Pano_BVN.exe"},
        {"", "pano", {"Tesk-Pano_KSN.exe/", "TeskPano.exe"}, "TeskPano.exe", "TeskPano.exe"},
        // Nothing to start: the unit takes no CT, or its program is not installed.
        {"BREVON", "cbct", {"Tesk-Capture.exe", "KALSEN-CAPTURE.exe", "Tesk-CT_KSN.exe"}, "", ""},
        {"KALSEN", "cbct", {"TeskPano.exe"}, "", "Tesk-Capture.exe"},
        {"V-LUMA", "pano", {"TeskPano.exe", "KALSEN-CAPTURE.exe"}, "", "VLuma-Capture.exe"},
        {"BREVON", "pano", {"Tesk-Pano_BVN.exe/"}, "", "TeskPano.exe"},
    };
    for (const SelectionRow& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " " + row.word + " " + S(row.present.join(QLatin1Char(','))));
        // A new program folder for each row, because a program left from the row before could be
        // chosen instead of the expected one. The logs start empty for the same reason.
        BridgeHome home(db);
        home.SetMode(QLatin1String(row.mode));
        for (const QString& file : row.present) {
            if (file.endsWith(QLatin1Char('/'))) {
                ASSERT_TRUE(QDir().mkpath(home.File(file)));
            } else {
                // Installed under exactly the name in the row, so the case and the missing ".exe"
                // of some rows reach the bridge's file search unchanged.
                ASSERT_FALSE(home.Install(file).isEmpty());
            }
        }
        const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-1001"));
        // The word "qmz_db" in place of a folder means no TWAIN output, which keeps this test free
        // of folder checks and emptying.
        const CaptureCallEnd end = home.Call({QLatin1String(row.word), ini, QStringLiteral("qmz_db")});

        const QString word = QString::fromLatin1(row.word).toLower();
        // The number the capture program finds for the modality: 1 for CT, 2 for both panorama
        // words and 3 for the cephalometric ones. "Cephalo" is lowered to "cephalo" first, matches
        // neither test and gives 3.
        const QString value = word == QLatin1String("cbct") ? QStringLiteral("1")
                              : word.startsWith(QLatin1String("pano")) ? QStringLiteral("2")
                                                                       : QStringLiteral("3");
        const QStringList log = home.Log();
        // Logged before the bridge knows whether the file exists, so it holds for both kinds of
        // row. For BREVON with "cbct" nothing follows the colon.
        EXPECT_TRUE(InOrder(log, {QStringLiteral("The EXE file  : ") + QLatin1String(row.called)}));
        if (*row.started) {
            EXPECT_EQ(end, CaptureCallEnd::Ended);
            ASSERT_EQ(home.started.size(), 1u);
            EXPECT_EQ(home.started[0].name, QLatin1String(row.started));
            // The program gets a lone slash first and the full path of the hand-off file second,
            // and nothing else.
            EXPECT_EQ(home.started[0].args, (QStringList{QStringLiteral("/"), home.ArgumentIni()}));
            EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "Called"),
                      QLatin1String(row.called));
            EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "CaptureProgram"), value);
            EXPECT_TRUE(InOrder(log, {QStringLiteral("Exit capture program : ") + QLatin1String(row.called), kEnd}));
        } else {
            // Kept apart from Ended because the caller must leave the window open in this case.
            EXPECT_EQ(end, CaptureCallEnd::ProgramMissing);
            EXPECT_TRUE(home.started.empty());
            EXPECT_TRUE(home.Starts().empty());
            EXPECT_TRUE(InOrder(log, {QStringLiteral("The EXE file does not exist : ") + QLatin1String(row.called)}));
            // The window stays: the command is not over.
            EXPECT_FALSE(log.contains(kEnd));
            // The patient was handed over before the program was looked for; nothing of the program was.
            EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Patient Info", "ChartNo"), QStringLiteral("C-1001"));
            // The default text tells a key that was never written from one with an empty value.
            EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "Called", "<none>"),
                      QStringLiteral("<none>"));
            EXPECT_FALSE(QFileInfo::exists(home.TwainIni()));
        }
        EXPECT_TRUE(BoxTexts().empty()) << S(BoxTexts().front());
    }
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(CaptureCallTest, TheCaptureProgramReadsThePatientAndTheTwainOutputWhileItRuns)
{
    BridgeHome home(db);
    home.SetMode(QStringLiteral("BREVON"));
    ASSERT_FALSE(home.Install(QStringLiteral("Tesk-Pano_BVN.exe")).isEmpty());
    const QString ini = PatientIni(Scratch(QStringLiteral("chart/patient.ini")), QStringLiteral("C-2002"));
    const QString output = Scratch(QStringLiteral("chart/Out"));

    // Filled while the program runs and checked after the call, because by then the bridge has
    // already changed Twain.ini again.
    QJsonObject argumentDuring, twainDuring;
    QString cwd;
    // Starts as false, so the check also fails if the program was never looked at.
    bool aliveAfterReading = false;
    const CaptureCallEnd end = home.Call({QStringLiteral("pano"), ini, output}, [&](const Start& s) {
        argumentDuring = PythonIni(home.ArgumentIni());
        twainDuring = PythonIni(home.TwainIni());
        // The link in /proc shows the folder the program really runs in, with links resolved. That
        // is why it is compared with the canonical path of the program folder.
        cwd = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(s.pid)).symLinkTarget();
        // Asked last, after python3 has read both files, so that a yes covers the whole time of
        // reading.
        aliveAfterReading = tz::IsProcessAlive(s.pid);
    });
    EXPECT_EQ(end, CaptureCallEnd::Ended);
    ASSERT_EQ(home.started.size(), 1u);
    EXPECT_EQ(home.started[0].name, QStringLiteral("Tesk-Pano_BVN.exe"));
    EXPECT_EQ(home.started[0].args, (QStringList{QStringLiteral("/"), home.ArgumentIni()}));
    // What was read, was read while the capture program ran, in the program folder.
    EXPECT_TRUE(aliveAfterReading);
    EXPECT_EQ(cwd, QDir(home.home).canonicalPath());

    // The difference of the years is the exact age only because the birthday is the first of
    // January and has passed on any day of the year: in 2025 it is 2025 - 1980 = 45. Another birth
    // date in PatientIni() would need the month and the day here.
    const int age = QDate::currentDate().year() - 1980;  // born on the first of January
    const QJsonObject patient = Section(argumentDuring, "Patient Info");
    // The whole section is compared, so an additional key fails the test too. "Female" from the
    // chart program arrives as "F".
    EXPECT_EQ(patient, (QJsonObject{{"ChartNo", "C-2002"},
                                    {"Name", "Hong Gildong"},
                                    {"Sex", "F"},
                                    {"BirthDate", "19800101"},
                                    {"Doctor", "Dr. Kim"},
                                    {"ExamName", "Panorama"},
                                    {"Age", QString::number(age)}}))
        << S(QString::fromUtf8(QJsonDocument(argumentDuring).toJson()));
    // The work folder is built from the store in the last row of the setting table and keeps its
    // Windows form, with a backslash before Temp. The retired store of the earlier row must not
    // appear here.
    EXPECT_EQ(Section(argumentDuring, "Software Info"),
              (QJsonObject{{"CaptureProgram", "2"},
                           {"Called", "Tesk-Pano_BVN.exe"},
                           {"WorkFolder", tz::ToWindowsPath(store) + QStringLiteral("\\Temp")}}));
    // Here the path stays in the form the chart program passed, with a slash before the fixed file
    // name 0000.bmp.
    EXPECT_EQ(twainDuring, (QJsonObject{{"Twain", QJsonObject{{"Twain", "1"}}},
                                        {"Setting", QJsonObject{{"UseTwain", "1"},
                                                                {"savepath", output + QStringLiteral("/0000.bmp")}}}}));
    // After the capture the TWAIN output is off again; the rest stays for the next capture.
    EXPECT_EQ(PythonIni(home.TwainIni()),
              (QJsonObject{{"Twain", QJsonObject{{"Twain", "0"}}},
                           {"Setting", QJsonObject{{"UseTwain", "1"}, {"savepath", output + QStringLiteral("/0000.bmp")}}}}));
    EXPECT_TRUE(QFileInfo(output).isDir());

    // The order shows the sequence the bridge must keep: the patient first, then the output
    // folder, then the program, with TWAIN switched on before the program runs and off after its
    // end.
    EXPECT_TRUE(InOrder(home.Log(), {QStringLiteral("Call capture program"),
                                     QStringLiteral("Patient ini path : ") + ini,
                                     QStringLiteral("PATIENT_ID : C-2002"),
                                     QStringLiteral("Image output path : ") + output,
                                     QStringLiteral("Save Path : ") + output,
                                     QStringLiteral("The EXE file  : Tesk-Pano_BVN.exe"),
                                     QStringLiteral("Twain setting : 1"),
                                     QStringLiteral("Exit capture program : Tesk-Pano_BVN.exe"),
                                     QStringLiteral("Twain setting : 0"),
                                     kEnd}));
    EXPECT_TRUE(BoxTexts().empty()) << S(BoxTexts().front());
}

TEST_F(CaptureCallTest, QmzDbLeavesTheTwainOutputOffAndStillResetsIt)
{
    // The two rows also differ in the case of the word, so "QMZ_DB" has to be understood as well
    // and not be taken for a folder name.
    const struct {
        const char* output;
        QByteArray twainBefore;  // empty: no file
    } rows[] = {
        {"qmz_db", QByteArray()},
        // A chart program's earlier capture left its folder in the file: it stays untouched during this one.
        {"QMZ_DB", "[Twain]\r\nTwain=0\r\n[Setting]\r\nUseTwain=1\r\nsavepath=/srv/chart/old/0000.bmp\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        BridgeHome home(db);
        home.SetMode(QStringLiteral("KALSEN"));
        ASSERT_FALSE(home.Install(QStringLiteral("Tesk-CT_KSN.exe")).isEmpty());
        if (!row.twainBefore.isEmpty()) {
            ASSERT_TRUE(bt::PutFile(home.TwainIni(), row.twainBefore));
        }
        const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-3003"));

        // A text no file has. With an empty array the first row, which expects no file, would pass
        // even if nothing had been looked at.
        QByteArray twainDuring = "<not looked at>";
        const CaptureCallEnd end = home.Call({QStringLiteral("cbct"), ini, QLatin1String(row.output)},
                                             [&](const Start&) { twainDuring = ReadFile(home.TwainIni()); });
        EXPECT_EQ(end, CaptureCallEnd::Ended);
        ASSERT_EQ(home.started.size(), 1u);
        EXPECT_EQ(home.started[0].name, QStringLiteral("Tesk-CT_KSN.exe"));
        // Compared byte by byte, so even rewriting the file with the same values in another layout
        // would fail.
        EXPECT_EQ(twainDuring, row.twainBefore);
        EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Patient Info", "ChartNo"), QStringLiteral("C-3003"));
        EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "CaptureProgram"), QStringLiteral("1"));

        // Without an earlier file the reset creates one that holds just the Twain key. With an
        // earlier file, the old save path must survive the reset.
        const QJsonObject after = PythonIni(home.TwainIni());
        EXPECT_EQ(Section(after, "Twain"), (QJsonObject{{"Twain", "0"}}));
        if (row.twainBefore.isEmpty())
            EXPECT_EQ(after, (QJsonObject{{"Twain", QJsonObject{{"Twain", "0"}}}}));
        else
            EXPECT_EQ(Section(after, "Setting").value("savepath").toString(), QStringLiteral("/srv/chart/old/0000.bmp"));
        const QStringList log = home.Log();
        EXPECT_TRUE(InOrder(log, {QStringLiteral("Save Path : ") + QLatin1String(row.output),
                                  QStringLiteral("Exit capture program : Tesk-CT_KSN.exe"),
                                  QStringLiteral("Twain setting : 0"), kEnd}));
        // InOrder() allows other lines in between, so the absence of the switch-on needs its own
        // check.
        EXPECT_FALSE(log.contains(QStringLiteral("Twain setting : 1")));
        EXPECT_TRUE(BoxTexts().empty()) << S(BoxTexts().front());
    }
}

TEST_F(CaptureCallTest, TheKeyedFormTakesPathsWithBlanksAsWritten)
{
    // The keys are written in different cases, and each row has its own state of the output
    // folder: one must be created, the other emptied.
    const struct {
        const char* iniKey;
        const char* imgKey;
        bool outputExists;
    } rows[] = {{"ini_path=", "img_path=", false}, {"INI_PATH=", "Img_Path=", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.iniKey);
        BridgeHome home(db);
        home.SetMode(QStringLiteral("BREVON"));
        ASSERT_FALSE(home.Install(QStringLiteral("TeskCep.exe")).isEmpty());
        // Made anew for each row, otherwise the folder created in the first row would already be
        // there in the second.
        QTemporaryDir chart;
        const QString ini = PatientIni(QDir(chart.path()).filePath(QStringLiteral("Chart Data/Patient File.ini")),
                                       QStringLiteral("C-4004"));
        ASSERT_FALSE(ini.isEmpty());
        const QString output = QDir(chart.path()).filePath(QStringLiteral("Chart Out/Ceph Images"));
        if (row.outputExists) {
            ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/Earlier.BMP"), "old"));
        }

        QStringList during;
        const CaptureCallEnd end = home.Call(
            {QStringLiteral("Ceph"), QLatin1String(row.iniKey) + ini, QLatin1String(row.imgKey) + output},
            [&](const Start&) { during = Entries(output); });
        EXPECT_EQ(end, CaptureCallEnd::Ended);
        ASSERT_EQ(home.started.size(), 1u);
        EXPECT_EQ(home.started[0].name, QStringLiteral("TeskCep.exe"));
        EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Patient Info", "ChartNo"), QStringLiteral("C-4004"));
        // The folder is made as written, not in lower case, and the capture program found it empty.
        EXPECT_TRUE(QFileInfo(output).isDir());
        // A bridge that lowered the whole argument to recognise its key would have made this
        // folder instead.
        EXPECT_FALSE(QFileInfo::exists(QDir(chart.path()).filePath(QStringLiteral("chart out"))));
        // A missing folder would also give an empty list; the start counted above and the isDir()
        // check rule that reading out.
        EXPECT_TRUE(during.isEmpty()) << S(during.join(QLatin1Char(',')));
        EXPECT_EQ(tz::IniFile::ReadString(home.TwainIni(), "Setting", "savepath"), output + QStringLiteral("/0000.bmp"));
        EXPECT_TRUE(InOrder(home.Log(), {QStringLiteral("Patient ini path : ") + ini,
                                         QStringLiteral("Image output path : ") + output,
                                         QStringLiteral("Save Path : ") + output}));
    }
}

TEST_F(CaptureCallTest, TheOutputFolderIsEmptiedButWhatItsLinksPointAtIsKept)
{
    BridgeHome home(db);
    home.SetMode(QStringLiteral("V-LUMA"));
    ASSERT_FALSE(home.Install(QStringLiteral("VLuma-Capture.exe")).isEmpty());
    const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-5005"));
    const QString output = Scratch(QStringLiteral("chart/out"));
    const QString outside = Scratch(QStringLiteral("elsewhere"));
    ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/0000.bmp"), "earlier capture"));
    ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/.hidden"), "x"));
    ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/sub/deeper/file.txt"), "x"));
    ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/locked/inner.txt"), "x"));
    ASSERT_TRUE(bt::PutFile(outside + QStringLiteral("/keep.txt"), "kept"));
    ASSERT_TRUE(bt::PutFile(outside + QStringLiteral("/inner/keep2.txt"), "kept"));
    ASSERT_TRUE(bt::PutFile(Scratch(QStringLiteral("lone.txt")), "kept"));
    // Deleting a file needs write permission on its folder. "locked" has none, so the emptying has
    // to change the permissions on the way down before inner.txt can go.
    QFile::setPermissions(output + QStringLiteral("/locked/inner.txt"), QFileDevice::ReadOwner);
    QFile::setPermissions(output + QStringLiteral("/locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Three kinds of link: to a folder, to a file and to nothing. The links themselves must go,
    // but following the first would delete the files in "elsewhere".
    ASSERT_TRUE(MakeLink(outside, output + QStringLiteral("/to-folder")));
    ASSERT_TRUE(MakeLink(Scratch(QStringLiteral("lone.txt")), output + QStringLiteral("/to-file")));
    ASSERT_TRUE(MakeLink(Scratch(QStringLiteral("nothing-here")), output + QStringLiteral("/broken")));
    // Opening a pipe for reading waits until somebody writes to it, so code that opened the
    // entries instead of just unlinking them would hang here.
    ASSERT_TRUE(::mkfifo(QFile::encodeName(output + QStringLiteral("/pipe")).constData(), 0600) == 0);
    // Counts 0000.bmp, .hidden, sub, locked, to-folder, to-file, broken and pipe. This makes sure
    // that the listing sees the unusual entries at all, otherwise the empty list later would prove
    // little.
    ASSERT_EQ(Entries(output).size(), 8);

    QStringList during = {QStringLiteral("<not looked at>")};
    const CaptureCallEnd end = home.Call({QStringLiteral("cbct"), ini, output},
                                         [&](const Start&) { during = Entries(output); });
    EXPECT_EQ(end, CaptureCallEnd::Ended);
    ASSERT_EQ(home.started.size(), 1u);
    EXPECT_TRUE(during.isEmpty()) << S(during.join(QLatin1Char(',')));
    EXPECT_TRUE(QFileInfo(output).isDir());
    EXPECT_EQ(ReadFile(outside + QStringLiteral("/keep.txt")), "kept");
    EXPECT_EQ(ReadFile(outside + QStringLiteral("/inner/keep2.txt")), "kept");
    EXPECT_EQ(ReadFile(Scratch(QStringLiteral("lone.txt"))), "kept");
    EXPECT_FALSE(home.Log().join(QLatin1Char('\n')).contains(QStringLiteral("could not be removed")));
}

TEST_F(CaptureCallTest, DeleteFolderFilesLeavesTheFolderAndWhatLiesOutsideIt)
{
    const QString folder = Scratch(QStringLiteral("work"));
    const QString outside = Scratch(QStringLiteral("outside"));
    ASSERT_TRUE(bt::PutFile(folder + QStringLiteral("/a.raw"), "x"));
    ASSERT_TRUE(bt::PutFile(folder + QStringLiteral("/b/c/d.raw"), "x"));
    ASSERT_TRUE(bt::PutFile(outside + QStringLiteral("/keep.raw"), "kept"));
    // Placed below the top level, so the rule for links must also hold in the recursion and not
    // just for the first level.
    ASSERT_TRUE(MakeLink(outside, folder + QStringLiteral("/b/link")));
    EXPECT_TRUE(DeleteFolderFiles(folder));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_TRUE(Entries(folder).isEmpty());
    EXPECT_EQ(ReadFile(outside + QStringLiteral("/keep.raw")), "kept");
    // A folder given as a link empties the folder it names, not beyond.
    ASSERT_TRUE(bt::PutFile(outside + QStringLiteral("/sub/x.raw"), "x"));
    ASSERT_TRUE(MakeLink(outside, Scratch(QStringLiteral("via"))));
    // Only the starting folder may be a link that is followed. Its target loses keep.raw and sub,
    // while the link itself stays.
    EXPECT_TRUE(DeleteFolderFiles(Scratch(QStringLiteral("via"))));
    EXPECT_TRUE(Entries(outside).isEmpty());
    EXPECT_TRUE(QFileInfo(Scratch(QStringLiteral("via"))).isSymLink());
    // No folder, or a file: nothing to empty.
    EXPECT_FALSE(DeleteFolderFiles(Scratch(QStringLiteral("missing"))));
    ASSERT_TRUE(bt::PutFile(Scratch(QStringLiteral("plain.txt")), "kept"));
    // The answer false comes with an untouched file: a path that is no folder must not be deleted
    // in its place.
    EXPECT_FALSE(DeleteFolderFiles(Scratch(QStringLiteral("plain.txt"))));
    EXPECT_EQ(ReadFile(Scratch(QStringLiteral("plain.txt"))), "kept");
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(CaptureCallTest, FoldersThatHoldProgramsOrImagesAreNeverEmptied)
{
    BridgeHome home(db);
    home.SetMode(QStringLiteral("KALSEN"));
    ASSERT_FALSE(home.Install(QStringLiteral("TeskPano.exe")).isEmpty());
    // Two levels again, so that "people" can be tried as a folder that holds the home folder.
    const QString userHome = Scratch(QStringLiteral("people/dentist"));
    ASSERT_TRUE(QDir().mkpath(userHome));
    // The refusal is tried against a folder in the scratch area, not against the real home of
    // whoever runs the tests.
    EnvVar homeFolder("HOME", userHome);
    // More stores: the file server of the first row (a share, mounted below the program folder), and a storage.
    const QString shareStore = home.File(QStringLiteral("shares/nas/Images"));
    const QString nfs = Scratch(QStringLiteral("nfs/Images"));
    const QString storage = Scratch(QStringLiteral("storage2"));
    for (const QString& f : {shareStore, nfs, storage})
        ASSERT_TRUE(QDir().mkpath(f));
    // Backslashes are halved twice, once by C++ and once by MySQL: the four pairs before nas reach
    // the server as four backslashes and are stored as two. The column then holds \\nas\Images,
    // the share that belongs to shares/nas/Images below the program folder.
    ASSERT_TRUE(conn.Execute(QStringLiteral("UPDATE setting SET IMAGE_PATH='\\\\\\\\nas\\\\Images', CON_NFS_PATH=? "
                                            "WHERE SET_ID='0'"),
                             {tz::ToWindowsPath(nfs)}));
    ASSERT_TRUE(conn.Execute(QStringLiteral("INSERT INTO storagemgr (STORAGE_NO, STORAGE_PATH, STORAGE_LOCALPATH) "
                                            "VALUES ('1', ?, '')"),
                             {tz::ToWindowsPath(storage)}));
    // A second way to the store. Comparing the paths as text would miss it, so the bridge has to
    // resolve links before it decides.
    ASSERT_TRUE(MakeLink(store, Scratch(QStringLiteral("store-link"))));
    const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-6006"));

    // Each row states the reason as well as the refusal, because several rules can fit near one
    // another: the store, a folder above it and a folder inside it get different texts. The last
    // row reaches the store through ".." and "." and must be recognised all the same.
    const struct {
        QString folder;
        const char* reason;
    } rows[] = {
        {userHome, "it is the home folder"},
        {Scratch(QStringLiteral("people")), "it holds the home folder"},
        {home.home, "it is the program folder"},
        {store, "it is the image store"},
        {Scratch(QStringLiteral("store")), "it holds the image store"},
        {store + QStringLiteral("/C-6006"), "it lies in the image store"},
        {Scratch(QStringLiteral("store-link")), "it is the image store"},
        {Scratch(QStringLiteral("store-link/Temp/chart")), "it lies in the image store"},
        {shareStore, "it is the image store"},
        {home.File(QStringLiteral("shares")), "it is the share mount folder"},
        {nfs, "it is the image store"},
        {storage, "it is the image store"},
        {Scratch(QStringLiteral("people/../store/./Images")), "it is the image store"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(S(row.folder));
        tz::ClearRecordedMessageBoxes();
        // Some rows name folders that do not exist yet, such as the one below store-link. They are
        // made first so that each has a file that could be lost.
        QDir().mkpath(row.folder);
        const QString sentinel = QDir(row.folder).filePath(QStringLiteral("precious.dcm"));
        ASSERT_TRUE(bt::PutFile(sentinel, "image"));
        // One program folder serves all rows, so the file is removed to make the check after the
        // call speak for this row alone.
        QFile::remove(home.TwainIni());

        const CaptureCallEnd end = home.Call({QStringLiteral("pano"), ini, row.folder});
        // A refusal counts as a finished command, unlike a missing program. The box and the log
        // line are what tell it from a capture that ran.
        EXPECT_EQ(end, CaptureCallEnd::Ended);
        EXPECT_EQ(ReadFile(sentinel), "image");
        EXPECT_TRUE(home.started.empty());
        EXPECT_FALSE(QFileInfo::exists(home.TwainIni()));
        // Absolute, but with links not resolved: for store-link the user sees the link's path,
        // while the reason speaks of the image store behind it.
        const QString shown = QFileInfo(row.folder).absoluteFilePath();
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        const tz::MessageBoxCall box = tz::RecordedMessageBoxes().front();
        EXPECT_EQ(box.text, QStringLiteral("Refused image output folder : ") + shown + QStringLiteral("\r\n")
                                + QLatin1String(row.reason) + QStringLiteral(": no capture is started."));
        EXPECT_EQ(box.type, MB_OK | MB_ICONEXCLAMATION);
        const QStringList log = home.Log();
        EXPECT_TRUE(InOrder(log, {QStringLiteral("Refused image output folder : ") + shown + QStringLiteral(" (")
                                      + QLatin1String(row.reason) + QLatin1Char(')'),
                                  kEnd}));
        QFile::remove(sentinel);
    }
    EXPECT_TRUE(home.Starts().empty());
    // Folders beside them are the chart program's to use.
    const QString fine = userHome + QStringLiteral("/ChartImages");
    ASSERT_TRUE(bt::PutFile(fine + QStringLiteral("/old.bmp"), "old"));
    tz::ClearRecordedMessageBoxes();
    EXPECT_EQ(home.Call({QStringLiteral("pano"), ini, fine}), CaptureCallEnd::Ended);
    // One start in all, as the refused calls before it added none to the list.
    ASSERT_EQ(home.started.size(), 1u);
    EXPECT_TRUE(Entries(fine).isEmpty());
    EXPECT_TRUE(BoxTexts().empty()) << S(BoxTexts().front());
}

TEST_F(CaptureCallTest, FileSystemRootsAndTheirLinksAreRefused)
{
    // Looked at without a call: emptying any of these for real is what the refusal prevents.
    const QString program = Scratch(QStringLiteral("apps/tz"));
    ASSERT_TRUE(QDir().mkpath(program));
    // Stands in for BridgeHome, which this test does without: it names the program folder that the
    // refusal compares with.
    EnvVar programFolder("TESK_ZIRURE_HOME", program);
    const QString userHome = Scratch(QStringLiteral("home/user"));
    ASSERT_TRUE(QDir().mkpath(userHome));
    EnvVar homeFolder("HOME", userHome);
    ASSERT_TRUE(MakeLink(QStringLiteral("/"), Scratch(QStringLiteral("to-root"))));
    // /proc is a file system of its own, so its root is refused although it is not "/". Through
    // the link the same answer is expected.
    ASSERT_TRUE(MakeLink(QStringLiteral("/proc"), Scratch(QStringLiteral("to-proc"))));
    // Handed over in the Windows form, as the setting table holds them.
    const QStringList stores = {tz::ToWindowsPath(store)};
    // The empty reasons mark the limits of the rules: folders below the home folder and below the
    // program folder may be used, and so may a folder that has not been made yet. The "shares"
    // folder is refused without having been created.
    const struct {
        QString folder;
        const char* reason;  // empty: the folder may be used
    } rows[] = {
        {QStringLiteral("/"), "it is the root of a file system"},
        {QStringLiteral("//"), "it is the root of a file system"},
        {QStringLiteral("/tmp/.."), "it is the root of a file system"},
        {QStringLiteral("/proc"), "it is the root of a file system"},
        {Scratch(QStringLiteral("to-root")), "it is the root of a file system"},
        {Scratch(QStringLiteral("to-proc")), "it is the root of a file system"},
        {QStringLiteral("\\"), "it is the root of a file system"},
        {QString(), "no folder is named"},
        {Scratch(QStringLiteral("home")), "it holds the home folder"},
        {program, "it is the program folder"},
        {Scratch(QStringLiteral("apps")), "it holds the program folder"},
        {program + QStringLiteral("/shares"), "it is the share mount folder"},
        {Scratch(QStringLiteral("store")), "it holds the image store"},
        {userHome + QStringLiteral("/Chart Out"), ""},
        {Scratch(QStringLiteral("not/made/yet")), ""},
        {program + QStringLiteral("/ChartOut"), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(S(row.folder));
        // The function takes native paths, so the lone backslash is converted first, as a caller
        // would have to do with a Windows path.
        const QString folder = row.folder == QLatin1String("\\") ? tz::ToNativePath(row.folder) : row.folder;
        // Only the decision is asked for; nothing is deleted, which is why "/" can stand in the
        // table.
        EXPECT_EQ(CaptureOutputRefusal(folder, stores), QLatin1String(row.reason));
    }
}

// ---------------------------------------------------------------------------------------------------------------

TEST_F(CaptureCallTest, ARunningCaptureProgramIsEndedByItsExactNameOnly)
{
    BridgeHome home(db);
    home.SetMode(QStringLiteral("TMJ"));
    // The first two are the same program by name, once in another case and without ".exe". The
    // other three merely contain the name or begin like it, and would fall victim to a search for
    // parts of names.
    const pid_t old = home.RunIdle(QStringLiteral("Tesk-Capture.exe"));
    const pid_t oldOtherCase = home.RunIdle(QStringLiteral("tesk-capture"));
    const pid_t longer = home.RunIdle(QStringLiteral("MyTesk-Capture.exe"));
    const pid_t suffixed = home.RunIdle(QStringLiteral("Tesk-Capture.exe.old"));
    const pid_t shorter = home.RunIdle(QStringLiteral("Tesk-Capt"));
    for (pid_t pid : {old, oldOtherCase, longer, suffixed, shorter})
        ASSERT_GT(pid, 0);

    // The case and a missing ".exe" make no difference, but a part of the name does not count, and
    // neither does ".ex". An empty name must match nothing, or it would stand for every program.
    const struct {
        const char* name;
        bool running;
    } names[] = {{"Tesk-Capture.exe", true}, {"TESK-CAPTURE", true}, {"tesk-capture.EXE", true},
                 {"Capture.exe", false},     {"Tesk-Cap", false},    {"Tesk-Capture.ex", false},
                 {"TeskPano.exe", false},    {"", false}};
    for (const auto& n : names)
        EXPECT_EQ(BridgeIsProcessRunning(QLatin1String(n.name)), n.running) << n.name;

    // The one started again is the file under the Windows name.
    const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-7007"));
    bool oldGoneWhileNewRuns = false;
    // Checked while the new program runs, which proves that the old ones were ended before or
    // during the start and not just at the end of the test.
    const CaptureCallEnd end = home.Call({QStringLiteral("cbct"), ini, QStringLiteral("qmz_db")}, [&](const Start&) {
        oldGoneWhileNewRuns = !tz::IsProcessAlive(old) && !tz::IsProcessAlive(oldOtherCase);
    });
    EXPECT_EQ(end, CaptureCallEnd::Ended);
    ASSERT_EQ(home.started.size(), 1u);
    EXPECT_EQ(home.started[0].name, QStringLiteral("Tesk-Capture.exe"));
    // Rules out that the idle program was merely found again and taken for the new start.
    EXPECT_NE(home.started[0].pid, old);
    EXPECT_TRUE(oldGoneWhileNewRuns);
    for (pid_t pid : {longer, suffixed, shorter})
        EXPECT_TRUE(tz::IsProcessAlive(pid)) << pid;
    EXPECT_TRUE(InOrder(home.Log(), {QStringLiteral("The EXE file  : Tesk-Capture.exe"),
                                     QStringLiteral("Terminate capture program : Tesk-Capture.exe"),
                                     QStringLiteral("Exit capture program : Tesk-Capture.exe")}));
    EXPECT_FALSE(BridgeIsProcessRunning(QStringLiteral("Tesk-Capture.exe")));
    // Nothing runs under the name any more, and that counts as success: the caller wants it gone,
    // not ended by this very call.
    EXPECT_TRUE(BridgeTerminateProcessByName(QStringLiteral("Tesk-Capture.exe")));
    EXPECT_TRUE(tz::IsProcessAlive(longer));
}

TEST_F(CaptureCallTest, NoPatientIdStartsNoCapture)
{
    // The arguments are built by functions because the paths are known only inside the loop. In
    // the rows with a missing file the real patient file holds the valid ID C-1 and lies beside
    // the named one, so a fallback to it would start a capture and be noticed.
    const struct {
        const char* name;
        std::function<QStringList(const QString& ini, const QString& output)> args;
        QString id;  // written into the patient file
    } rows[] = {
        {"missing file", [](const QString& ini, const QString& out) { return QStringList{"pano", ini + "x", out}; },
         QStringLiteral("C-1")},
        {"blank id", [](const QString& ini, const QString& out) { return QStringList{"pano", ini, out}; },
         QStringLiteral("   ")},
        {"keyed, missing file",
         [](const QString& ini, const QString& out) { return QStringList{"pano", "ini_path=" + ini + ".gone", "img_path=" + out}; },
         QStringLiteral("C-1")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tz::ClearRecordedMessageBoxes();
        BridgeHome home(db);
        // Installed although it must not run, so that the missing start is due to the patient ID
        // and not to a missing program.
        ASSERT_FALSE(home.Install(QStringLiteral("TeskPano.exe")).isEmpty());
        const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), row.id);
        const QString output = Scratch(QStringLiteral("out"));
        ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/earlier.bmp"), "earlier"));

        EXPECT_EQ(home.Call(row.args(ini, output)), CaptureCallEnd::Ended);
        EXPECT_TRUE(home.started.empty());
        EXPECT_TRUE(home.Starts().empty());
        // Neither hand-off file may be created, so a capture program started by hand later does
        // not find a half-written patient.
        EXPECT_FALSE(QFileInfo::exists(home.ArgumentIni()));
        EXPECT_FALSE(QFileInfo::exists(home.TwainIni()));
        // The ID has to be checked before the output folder is prepared: a call that starts
        // nothing must not delete the earlier images.
        EXPECT_EQ(ReadFile(output + QStringLiteral("/earlier.bmp")), "earlier");
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(tz::RecordedMessageBoxes().front().text, EmptyPatientIdText());
        EXPECT_EQ(tz::RecordedMessageBoxes().front().type, MB_OK | MB_ICONEXCLAMATION);
        const QStringList log = home.Log();
        // The blanks of the second row are dropped, since the log line must end right after the
        // colon and its blank.
        EXPECT_TRUE(InOrder(log, {QStringLiteral("Call capture program"), QStringLiteral("PATIENT_ID : "),
                                  QStringLiteral("No patient ID : no capture started"), kEnd}));
        EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("The EXE file")));
    }
}

TEST_F(CaptureCallTest, AnEmptyImageOutputIsRefused)
{
    // The first row leaves the argument out, the second gives the key without a value. Both must
    // be answered in the same way.
    const struct {
        const char* name;
        QStringList args;
    } rows[] = {
        {"plain form without a folder", {"ceph", "<ini>"}},
        {"keyed form with an empty folder", {"ceph", "ini_path=<ini>", "img_path="}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tz::ClearRecordedMessageBoxes();
        BridgeHome home(db);
        ASSERT_FALSE(home.Install(QStringLiteral("TeskCep.exe")).isEmpty());
        const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-8008"));
        QStringList args = row.args;
        // Replaces the mark inside longer texts too, so "ini_path=<ini>" becomes the key followed
        // by the path.
        args.replaceInStrings(QStringLiteral("<ini>"), ini);

        EXPECT_EQ(home.Call(args), CaptureCallEnd::Ended);
        EXPECT_TRUE(home.started.empty());
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(tz::RecordedMessageBoxes().front().text, QStringLiteral("Invalid Imagepath : "));
        EXPECT_EQ(tz::RecordedMessageBoxes().front().type, MB_OK | MB_ICONEXCLAMATION);
        EXPECT_TRUE(InOrder(home.Log(), {QStringLiteral("Image output path : "), QStringLiteral("Invalid Imagepath : "), kEnd}));
        // The empty folder is refused before the TWAIN output is switched on, so no save path such
        // as "/0000.bmp" gets into the file.
        EXPECT_FALSE(QFileInfo::exists(home.TwainIni()));
    }
}

TEST_F(CaptureCallTest, WithoutTheSettingTableTheWorkFolderIsTempAndTheOutputIsNotEmptied)
{
    // Dropped after SetUp() has filled it, which makes the bridge's query fail while the
    // connection itself still works.
    ASSERT_TRUE(conn.Execute(QStringLiteral("DROP TABLE setting")));
    BridgeHome home(db);
    home.SetMode(QStringLiteral("BREVON"));
    ASSERT_FALSE(home.Install(QStringLiteral("TeskPano.exe")).isEmpty());
    const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-9009"));
    const QString output = Scratch(QStringLiteral("out"));
    ASSERT_TRUE(bt::PutFile(output + QStringLiteral("/earlier.bmp"), "earlier"));

    QString twainDuring;
    EXPECT_EQ(home.Call({QStringLiteral("panorama"), ini, output},
                        [&](const Start&) { twainDuring = tz::IniFile::ReadString(home.TwainIni(), "Twain", "Twain"); }),
              CaptureCallEnd::Ended);
    ASSERT_EQ(home.started.size(), 1u);
    EXPECT_EQ(twainDuring, QStringLiteral("1"));
    // Without the table the bridge cannot tell whether the folder belongs to the image store. The
    // capture still runs, but the earlier file has to stay.
    EXPECT_EQ(ReadFile(output + QStringLiteral("/earlier.bmp")), "earlier");
    // The store is empty, so just the added "\Temp" remains of the work folder.
    EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "WorkFolder"), QStringLiteral("\\Temp"));
    // One box for the whole call, although the missing store affects both the work folder and the
    // emptying.
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes().front().caption, QStringLiteral("Query setting error"));
    EXPECT_FALSE(tz::RecordedMessageBoxes().front().text.isEmpty());
    EXPECT_TRUE(InOrder(home.Log(), {QStringLiteral("The image store is not known : the output folder is not emptied"),
                                     QStringLiteral("Save Path : ") + output,
                                     QStringLiteral("Exit capture program : TeskPano.exe"),
                                     QStringLiteral("Twain setting : 0")}));

    // GetImageRootPath tells the same failure in its own box.
    tz::ClearRecordedMessageBoxes();
    EXPECT_EQ(GetImageRootPath(), QString());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes().front().caption, QStringLiteral("Query setting error"));
}

TEST_F(CaptureCallTest, ACaptureProgramThatCannotStartStillResetsTheTwainOutput)
{
    BridgeHome home(db);
    home.SetMode(QStringLiteral("BREVON"));
    // There, but not a program one may run.
    ASSERT_TRUE(bt::PutFile(home.File(QStringLiteral("TeskCep.exe")), "not a program"));
    // Without the execute permission the file is found but cannot be started. That takes the call
    // past the check for a missing program and into the failed start.
    QFile::setPermissions(home.File(QStringLiteral("TeskCep.exe")), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QString ini = PatientIni(Scratch(QStringLiteral("patient.ini")), QStringLiteral("C-1010"));
    const QString output = Scratch(QStringLiteral("out"));

    // Ended and not ProgramMissing, because the file exists; the failed start shows in the log.
    EXPECT_EQ(home.Call({QStringLiteral("ceph"), ini, output}), CaptureCallEnd::Ended);
    EXPECT_TRUE(home.started.empty());
    // TWAIN was already on when the start failed. Left at 1, the next capture program would write
    // its image to this chart's folder.
    EXPECT_EQ(tz::IniFile::ReadString(home.TwainIni(), "Twain", "Twain"), QStringLiteral("0"));
    EXPECT_EQ(tz::IniFile::ReadString(home.ArgumentIni(), "Software Info", "Called"), QStringLiteral("TeskCep.exe"));
    const QStringList log = home.Log();
    EXPECT_TRUE(InOrder(log, {QStringLiteral("Twain setting : 1"), QStringLiteral("Twain setting : 0"), kEnd}));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("The capture program did not start : ")));
    // No program ran, so no exit may be logged.
    EXPECT_FALSE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Exit capture program")));
}

TEST(CaptureWords, TheFiveModalityWordsOnly)
{
    for (const char* w : {"cbct", "pano", "panorama", "cephalo", "ceph"})
        EXPECT_TRUE(IsCaptureWord(QLatin1String(w))) << w;
    // Near misses: shorter and longer forms of the words, another command's word and "cbct" with a
    // blank behind it. The comparison is thus one of whole words, without trimming or matching of
    // beginnings.
    for (const char* w : {"", "ct", "panoramax", "cep", "cephalometric", "inputinfo", "cbct "})
        EXPECT_FALSE(IsCaptureWord(QLatin1String(w))) << w;
}

} // namespace
