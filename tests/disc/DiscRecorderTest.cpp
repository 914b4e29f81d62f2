// The recorder list, one recorder (stand-in), exclusive access with its log entries, the format object's set-up
// and media notices.
#include "DiscRecording.h"
#include "common/AsSoonAs.h"
#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

class DiscRecorderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an address
        // built on a folder that does not exist.
        ASSERT_TRUE(m_tmp.isValid());
        // The exact recorder counts below, 1 and later 0, hold only while the machine's own drives
        // stay out of the list.
        SetDiscDriveScan(false);
        ClearDiscStandIns();
        m_address = QStringLiteral("stdio:") + m_tmp.filePath(QStringLiteral("cdr.iso"));
        DISC_STAND_IN d;
        d.address = m_address;
        d.productId = QStringLiteral("Test CD-R");
        RegisterDiscStandIn(d);
    }
    void TearDown() override { ClearDiscStandIns(); }
    // Gives an empty string when the log cannot be opened, so a missing log and an empty one look
    // alike here. Tests that care about the difference ask QFileInfo::exists instead.
    QString LogText() const
    {
        QFile f(m_home.filePath(QStringLiteral("Log/CDBurnLog.txt")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    QTemporaryDir m_tmp;
    ProgramHome m_home;
    QString m_address;
};

TEST_F(DiscRecorderFixture, ListAndOpenAStandIn)
{
    CDiscZirure master;
    ASSERT_TRUE(master.Initialize());
    ASSERT_EQ(master.GetRecorderCount(), 1);
    EXPECT_EQ(master.GetRecorderUniqueId(0), m_address);
    // With one recorder, index 1 is the first one past the end. The result is an empty string, and
    // the failure stays readable through the message and the HRESULT.
    EXPECT_EQ(master.GetRecorderUniqueId(1), QString());
    // The expected text takes its code from the same object, so this line fixes the wording and
    // the index but not one particular code. The FAILED check below then makes sure it is a
    // failure code.
    EXPECT_EQ(master.GetErrorMessage(), QString::asprintf("IDiscZirure2->get_Item(%d) failed! - Error:0x%08x", 1,
                                                          static_cast<unsigned>(master.GetHresult())));
    EXPECT_TRUE(FAILED(master.GetHresult()));

    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    EXPECT_EQ(recorder.GetUniqueId(), m_address);
    EXPECT_EQ(recorder.GetProductId(), QStringLiteral("Test CD-R"));
    ASSERT_EQ(recorder.GetVolumePathCount(), 1);
    EXPECT_EQ(recorder.GetVolumePathName(0), m_address.mid(6));
    EXPECT_EQ(recorder.GetVolumePathName(1), QString());
    EXPECT_EQ(recorder.GetVolumePathName(-1), QString());
    std::vector<int> profiles;
    ASSERT_EQ(recorder.GetInterface()->get_CurrentProfiles(&profiles), S_OK);
    EXPECT_EQ(profiles, std::vector<int>{IMAPI_PROFILE_TYPE_CD_RECORDABLE});
    // Profile 0 stands for an empty drive. The vector still holds the CD-R profile from the call
    // before, so finding it empty afterwards proves that the call replaces old contents rather
    // than adding to them.
    ASSERT_TRUE(SetDiscStandInProfile(m_address, 0));
    ASSERT_EQ(recorder.GetInterface()->get_CurrentProfiles(&profiles), S_OK);
    EXPECT_TRUE(profiles.empty());
    EXPECT_FALSE(SetDiscStandInProfile(QStringLiteral("stdio:/nowhere"), 9));

    // Given volume paths are shown as given.
    DISC_STAND_IN named;
    named.address = m_address;
    named.volumePaths = {QStringLiteral("E:\\"), QStringLiteral("/media/cd")};
    // Registering the same address again takes effect for a recorder initialised afterwards, which
    // is why a second recorder is opened instead of asking the first.
    RegisterDiscStandIn(named);
    CDiscRecorder second;
    ASSERT_TRUE(second.Initialize(m_address));
    EXPECT_EQ(second.GetVolumePathCount(), 2);
    EXPECT_EQ(second.GetVolumePathName(1), QStringLiteral("/media/cd"));
}

TEST_F(DiscRecorderFixture, UnknownRecordersAndNoDrives)
{
    CDiscRecorder recorder;
    // An id nobody registered is never opened, not even a "stdio:" file (that would write over any file).
    for (const QString& id : {QStringLiteral("stdio:") + m_tmp.filePath(QStringLiteral("other.iso")),
                              QStringLiteral("/dev/null"), QStringLiteral("nothing"), QString()}) {
        EXPECT_FALSE(recorder.Initialize(id)) << qPrintable(id);
        // The id is kept even when Initialize fails, so a non-empty GetUniqueId is no sign of an
        // open recorder; the null interface is.
        EXPECT_EQ(recorder.GetUniqueId(), id);
        EXPECT_EQ(recorder.GetInterface(), nullptr);
        EXPECT_EQ(recorder.GetVolumePathCount(), 0);
        EXPECT_EQ(recorder.GetProductId(), QString());
        EXPECT_FALSE(recorder.AcquireExclusiveAccess(QStringLiteral("BurnCD")));
        EXPECT_EQ(recorder.GetExclusiveAccessOwner(), QString());
    }
    // The failed Initialize must not have created the file either.
    EXPECT_FALSE(QFileInfo::exists(m_tmp.filePath(QStringLiteral("other.iso"))));
    ClearDiscStandIns();
    CDiscZirure master;
    // An empty list is a successful result: Initialize returns true and the count is 0. The object
    // below, which was never initialised, answers with the same 0 and an empty id.
    ASSERT_TRUE(master.Initialize());
    EXPECT_EQ(master.GetRecorderCount(), 0);
    CDiscZirure never;
    EXPECT_EQ(never.GetRecorderCount(), 0);
    EXPECT_EQ(never.GetRecorderUniqueId(0), QString());
}

TEST_F(DiscRecorderFixture, ExclusiveAccessAndItsLog)
{
    // Never initialised: false and no entry, even with the log file there.
    QDir().mkpath(m_home.filePath(QStringLiteral("Log")));
    CDiscRecorder idle;
    EXPECT_FALSE(idle.ReleaseExclusiveAccess());
    {
        CDiscRecorder a;
        ASSERT_TRUE(a.Initialize(m_address));
        ASSERT_TRUE(a.AcquireExclusiveAccess(QStringLiteral("BurnCD")));
        EXPECT_TRUE(a.ReleaseExclusiveAccess());  // no log file: nothing written, none made
    }
    // The Log folder was made at the start, so the file is absent because a release does not
    // create it, not because it had nowhere to go.
    EXPECT_FALSE(QFileInfo::exists(m_home.filePath(QStringLiteral("Log/CDBurnLog.txt"))));

    // Opening for writing and closing at once leaves an empty log file. From here on each release
    // has a file to add its entries to.
    QFile log(m_home.filePath(QStringLiteral("Log/CDBurnLog.txt")));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    // Two objects on the same address compete for one drive within a single process, so the lock
    // must tell recorder objects apart and not just processes.
    CDiscRecorder a, b;
    ASSERT_TRUE(a.Initialize(m_address));
    ASSERT_TRUE(b.Initialize(m_address));
    // A name that breaks the client-name rule is refused without leaving the drive locked, as the
    // next line can still acquire it.
    EXPECT_FALSE(a.AcquireExclusiveAccess(QStringLiteral("bad/name")));
    ASSERT_TRUE(a.AcquireExclusiveAccess(QStringLiteral("BurnCD")));
    EXPECT_FALSE(b.AcquireExclusiveAccess(QStringLiteral("Other")));
    EXPECT_EQ(b.GetHresult(), E_DISC_EXCLUSIVE);
    EXPECT_EQ(b.GetExclusiveAccessOwner(), QStringLiteral("BurnCD"));

    // Another process sees the lock too: flock on the drive's lock file is refused while a holds it.
    const ToolResult other = RunTool(QStringLiteral("sh"), {QStringLiteral("-c"),
        QStringLiteral("for f in \"${XDG_RUNTIME_DIR:-/tmp}\"/tz-disc-*.lock /tmp/tz-disc-*.lock; do "
                       "[ -f \"$f\" ] && grep -q '^BurnCD$' \"$f\" && { flock -n \"$f\" true && echo free || echo held; }; done")});
    // The loop tries a non-blocking flock on the lock files that contain the line BurnCD. If no
    // file matched, the output would be empty and the check for "free" alone would pass, so "held"
    // is required as well. With XDG_RUNTIME_DIR unset both patterns name /tmp and the same file is
    // tried twice, which changes neither answer.
    EXPECT_TRUE(other.out.contains(QStringLiteral("held"))) << qPrintable(other.out);
    EXPECT_FALSE(other.out.contains(QStringLiteral("free"))) << qPrintable(other.out);

    // Passes if the call returns false or leaves an HRESULT other than S_OK; only a full success
    // would be wrong. The shell check above has already shown that the lock belongs to a.
    EXPECT_FALSE(b.ReleaseExclusiveAccess() && b.GetHresult() == S_OK);  // b holds nothing
    EXPECT_TRUE(a.ReleaseExclusiveAccess());
    EXPECT_EQ(b.GetExclusiveAccessOwner(), QString());
    ASSERT_TRUE(b.AcquireExclusiveAccess(QStringLiteral("Other")));
    EXPECT_EQ(a.GetExclusiveAccessOwner(), QStringLiteral("Other"));
    EXPECT_TRUE(b.ReleaseExclusiveAccess());

    const QString text = LogText();
    // An entry starts with CR LF, then the tag, a time such as 12:34:56.789 and the step number,
    // which is the captured digit. Three releases came after the log file was made, each writing
    // steps 1 and 2, so the digits read 1, 2, 1, 2, 1, 2. The earlier releases add nothing.
    const QRegularExpression entry(QStringLiteral("\r\n\\[ERR\\]\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] BurnThread 7-(\\d)"));
    QStringList seen;
    for (auto it = entry.globalMatch(text); it.hasNext();)
        seen << it.next().captured(1);
    // a's and b's releases after the file appeared (b's first, holding nothing, logs as well).
    EXPECT_EQ(seen, (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("1"), QStringLiteral("2"),
                                 QStringLiteral("1"), QStringLiteral("2")}))
        << qPrintable(text);
}

TEST_F(DiscRecorderFixture, ALockLeftByAGoneHolderIsTakenOver)
{
    CDiscRecorder a;
    ASSERT_TRUE(a.Initialize(m_address));
    ASSERT_TRUE(a.AcquireExclusiveAccess(QStringLiteral("First")));
    // Find our lock file, then let a go without a release (as a crashed process would: the file stays).
    QString lockFile;
    for (const QString& dir : {qEnvironmentVariable("XDG_RUNTIME_DIR"), QStringLiteral("/tmp")})
        for (const QFileInfo& f : QDir(dir).entryInfoList({QStringLiteral("tz-disc-*.lock")}, QDir::Files)) {
            QFile in(f.filePath());
            // The file is recognised by its contents, which are the bare client name without a
            // line end, so the test need not know how its name is formed. It can be read while a
            // holds it because flock is only advisory.
            if (in.open(QIODevice::ReadOnly) && in.readAll() == "First")
                lockFile = f.filePath();
        }
    ASSERT_FALSE(lockFile.isEmpty());
    ASSERT_TRUE(a.ReleaseExclusiveAccess());
    // The lock has been released by now. Writing a name back by hand gives the state under test: a
    // file that names a holder while nobody has it locked. Opening for writing creates or empties
    // the file, so this works whether or not the release left it there.
    QFile stale(lockFile);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("Gone");
    stale.close();
    CDiscRecorder b;
    ASSERT_TRUE(b.Initialize(m_address));
    EXPECT_EQ(b.GetExclusiveAccessOwner(), QString());  // nobody holds its lock
    EXPECT_TRUE(b.AcquireExclusiveAccess(QStringLiteral("Second")));
    // Ownership follows the lock and not the text in the file. After the takeover the old "Gone"
    // must have been replaced, and the other recorder reads the new name.
    EXPECT_EQ(a.GetExclusiveAccessOwner(), QStringLiteral("Second"));
}

TEST_F(DiscRecorderFixture, FormatDataSetUp)
{
    CDiscFormatData format;
    EXPECT_FALSE(format.Initialize(nullptr, QStringLiteral("BurnCD")));
    EXPECT_EQ(format.GetErrorMessage(), QStringLiteral("Error - CDiscFormatData::Initialize - pDiscRecorder is NULL"));
    EXPECT_EQ(format.GetInterface(), nullptr);

    CDiscRecorder recorder;
    ASSERT_TRUE(recorder.Initialize(m_address));
    // The recorder is good this time, so set-up gets as far as the client name and fails there
    // with E_INVALIDARG. The same format object is used again after its earlier failure.
    EXPECT_FALSE(format.Initialize(&recorder, QStringLiteral("a/b")));
    EXPECT_EQ(format.GetErrorMessage(), QString::asprintf("IDiscFormat2Data->put_ClientName Failed - Error:0x%08x",
                                                          static_cast<unsigned>(E_INVALIDARG)));

    // Free sectors are the capacity divided by 2048, rounded down: 700000000 / 2048 = 341796.875
    // gives 341796, and 4700000000 / 2048 = 2294921.875 gives 2294921. The row with profile 0 has
    // a capacity too, yet must report 0 sectors because there is no medium.
    const struct {
        int profile;
        std::uint64_t capacity;
        HRESULT typeResult;
        int type;
        std::int64_t sectors;
    } cases[] = {
        {IMAPI_PROFILE_TYPE_CD_RECORDABLE, 700000000, S_OK, IMAPI_MEDIA_TYPE_CDR, 341796},
        {IMAPI_PROFILE_TYPE_DVD_DASH_RECORDABLE, 4700000000ull, S_OK, IMAPI_MEDIA_TYPE_DVDDASHR, 2294921},
        {IMAPI_PROFILE_TYPE_DVD_PLUS_RW, 4700000000ull, S_OK, IMAPI_MEDIA_TYPE_DVDPLUSRW, 2294921},
        {0, 700000000, E_DISC_NO_MEDIA, IMAPI_MEDIA_TYPE_UNKNOWN, 0},
    };
    for (const auto& c : cases) {
        DISC_STAND_IN d;
        d.address = m_address;
        d.profile = c.profile;
        d.capacity = c.capacity;
        RegisterDiscStandIn(d);
        CDiscFormatData f;
        // Set-up succeeds for the row without a medium as well; the missing medium shows only in
        // the queries that follow.
        ASSERT_TRUE(f.Initialize(&recorder, QStringLiteral("BurnCD"))) << qPrintable(f.GetErrorMessage());
        ASSERT_NE(f.GetInterface(), nullptr);
        // Starting at -1 shows that the outputs are really written. In the row without a medium
        // the call fails and must still set the type to unknown, and the sector count, whose
        // result code is not looked at, must become 0.
        int type = -1;
        EXPECT_EQ(f.GetInterface()->get_CurrentPhysicalMediaType(&type), c.typeResult) << c.profile;
        EXPECT_EQ(type, c.type);
        std::int64_t sectors = -1;
        f.GetInterface()->get_FreeSectorsOnMedia(&sectors);
        EXPECT_EQ(sectors, c.sectors) << c.profile;
        EXPECT_EQ(f.GetSupportedMediaTypes(), c.profile ? std::vector<int>{c.type} : std::vector<int>{});
    }
    // A stand-in removed after the recorder opened.
    ClearDiscStandIns();
    // The recorder object itself is still initialised, so the failure comes from the step that
    // hands it to the format object. Only the start of the message is compared, which leaves the
    // code open.
    CDiscFormatData gone;
    EXPECT_FALSE(gone.Initialize(&recorder, QStringLiteral("BurnCD")));
    EXPECT_TRUE(gone.GetErrorMessage().startsWith(QStringLiteral("IDiscFormat2Data->put_Recorder Failed - Error:0x")));
}

// The dialog's side of WM_DEVICECHANGE.
class DeviceReceiver : public QObject {
public:
    // One pair per media notice, in order of arrival: the wParam, which tells removal from
    // arrival, and the address of the drive.
    std::vector<std::pair<WPARAM, QString>> events;
    // Ordinary Qt events go to the base class. Window messages are all reported as handled, but
    // only volume notices with the media flag are recorded.
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() == WM_DEVICECHANGE) {
            // The lParam carries a pointer to the notice. The address is copied into the list
            // during the call, so nothing here refers to the structure once the event has been
            // handled.
            const auto* v = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(m->lParam());
            if (v && v->dbcv_devicetype == DBT_DEVTYP_VOLUME && (v->dbcv_flags & DBTF_MEDIA))
                events.emplace_back(m->wParam(), v->address);
        }
        return true;
    }
};

// Runs the event loop in slices of at most 10 ms until the condition holds or the time is up. The
// condition is tested once more at the end, so a change made by the last slice still counts. The
// limit is only a ceiling: a quick notice ends the wait early.
bool WaitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

TEST_F(DiscRecorderFixture, MediaWatcherTellsRemovalThenArrival)
{
    DeviceReceiver receiver;
    {
        DiscMediaWatcher watcher(&receiver, 50);
        testwait::RunTimersDueWithin(150);
        // A medium that was already in the drive when the watcher started must not be announced as
        // an arrival.
        ASSERT_TRUE(receiver.events.empty());  // nothing changed yet
        ASSERT_TRUE(SetDiscStandInProfile(m_address, 0));
        // The removal is awaited before the medium is put back, so the test does not depend on two
        // quick changes being noticed separately.
        ASSERT_TRUE(WaitFor([&] { return receiver.events.size() >= 1; }, 30000));
        ASSERT_TRUE(SetDiscStandInProfile(m_address, IMAPI_PROFILE_TYPE_CD_RECORDABLE));
        ASSERT_TRUE(WaitFor([&] { return receiver.events.size() >= 2; }, 30000));
    }
    // Fatal on purpose, since the lines below index both entries.
    ASSERT_EQ(receiver.events.size(), 2u);
    EXPECT_EQ(receiver.events[0], std::make_pair(DBT_DEVICEREMOVECOMPLETE, m_address));
    EXPECT_EQ(receiver.events[1], std::make_pair(DBT_DEVICEARRIVAL, m_address));
    // Gone watcher: no more notices.
    ASSERT_TRUE(SetDiscStandInProfile(m_address, 0));
    // The profile has just changed again, which a living watcher would report. The wait keeps the
    // event loop running so that a late notice would get through and be counted.
    QTest::qWait(200);
    EXPECT_EQ(receiver.events.size(), 2u);
}

} // namespace
